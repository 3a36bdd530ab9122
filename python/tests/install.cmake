# Installs the Python package alone into a fresh prefix and uses it from a new
# interpreter started elsewhere, as python/README.md shows.
#   cmake -DBUILD=... -DPYTHON=... -DWORK=... -DEXAMPLES=... -P install.cmake
set(prefix "${WORK}/prefix")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --component python --prefix "${prefix}"
                COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
file(GLOB_RECURSE init "${prefix}/__init__.py")
list(LENGTH init found)
if(NOT found EQUAL 1)
  message(FATAL_ERROR "the package was not installed under ${prefix}: ${init}")
endif()
get_filename_component(package "${init}" DIRECTORY)
get_filename_component(site "${package}" DIRECTORY)
foreach(file _zal.pyi py.typed dask.py)
  if(NOT EXISTS "${package}/${file}")
    message(FATAL_ERROR "${file} was not installed")
  endif()
endforeach()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "PYTHONPATH=${site}" PYTHONDONTWRITEBYTECODE=1
          ${PYTHON} -c "import daveda, sys; ds = daveda.read(sys.argv[1]); assert daveda.__file__.startswith(sys.argv[2]), daveda.__file__; print(len(ds), ds.dimensions, ds.context['instrument'])"
          "${EXAMPLES}/cells.zal" "${site}"
  WORKING_DIRECTORY "${WORK}" OUTPUT_VARIABLE out OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
if(NOT out STREQUAL "24 5 scope-3")
  message(FATAL_ERROR "the installed package read cells.zal as: ${out}")
endif()
