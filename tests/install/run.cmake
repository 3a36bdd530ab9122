# Installs the built library into a fresh prefix, then builds and runs a small
# program against it, once with find_package and once with pkg-config.
set(prefix "${WORK}/prefix")
file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}" COMMAND_ERROR_IS_FATAL ANY
                OUTPUT_QUIET)
execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${WORK}/consumer" "-DCMAKE_PREFIX_PATH=${prefix}"
                        -DCMAKE_BUILD_TYPE=Release COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK}/consumer" COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
execute_process(COMMAND "${WORK}/consumer/consumer" OUTPUT_VARIABLE out COMMAND_ERROR_IS_FATAL ANY)
if(NOT out MATCHES "# installed \n")
  message(FATAL_ERROR "unexpected output from the consumer:\n${out}")
endif()
execute_process(COMMAND "${WORK}/consumer/consumer_cpp" COMMAND_ERROR_IS_FATAL ANY)

find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  file(GLOB pc_dirs "${prefix}/lib*/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "${pc_dirs}")
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs --static daveda OUTPUT_VARIABLE flags
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  execute_process(COMMAND cc "${SOURCE}/consumer.c" -o "${WORK}/pc_consumer" ${flags} COMMAND_ERROR_IS_FATAL ANY)
  # A shared library is found where it was installed.
  file(GLOB lib_dirs "${prefix}/lib*")
  string(REPLACE ";" ":" lib_path "${lib_dirs}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${lib_path}" "${WORK}/pc_consumer" OUTPUT_QUIET
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
