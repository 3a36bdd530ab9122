# zal view: its page (this folder's modules, with the npm packages locked in
# package-lock.json) is bundled by esbuild and embedded in the tool, which
# serves it with Debian's cpp-httplib. npm ci runs at configure time into the
# build tree. Without npm, the packages or cpp-httplib the tool is built
# without the command, saying so (DAVEDA_VIEW=ON makes that an error).
set(DAVEDA_VIEW AUTO CACHE STRING "Build zal view: AUTO (where npm and cpp-httplib are found), ON or OFF")
set_property(CACHE DAVEDA_VIEW PROPERTY STRINGS AUTO ON OFF)

set(zal_view_source ${CMAKE_CURRENT_SOURCE_DIR}/view)
set(zal_view_npm ${CMAKE_CURRENT_BINARY_DIR}/view-npm)
set(zal_view_missing "")
if(DAVEDA_VIEW STREQUAL "OFF")
  set(zal_view_missing "DAVEDA_VIEW is OFF")
else()
  find_program(ZAL_VIEW_NPM npm)
  pkg_check_modules(HTTPLIB IMPORTED_TARGET cpp-httplib)
  if(NOT HTTPLIB_FOUND)
    set(zal_view_missing "no cpp-httplib (Debian: libcpp-httplib-dev)")
  elseif(NOT ZAL_VIEW_NPM)
    set(zal_view_missing "no npm (Debian: nodejs, npm)")
  endif()
endif()

# The packages, installed again whenever the lock changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zal_view_source}/package.json
             ${zal_view_source}/package-lock.json)
set(zal_view_stamp ${zal_view_npm}/installed-package-lock.json)
if(NOT zal_view_missing)
  file(SHA256 ${zal_view_source}/package-lock.json zal_view_lock)
  set(zal_view_installed "")
  if(EXISTS ${zal_view_stamp})
    file(SHA256 ${zal_view_stamp} zal_view_installed)
  endif()
  if(NOT zal_view_lock STREQUAL zal_view_installed OR NOT EXISTS ${zal_view_npm}/node_modules/.bin/esbuild)
    message(STATUS "zal view: npm ci of the page's packages into ${zal_view_npm}")
    file(REMOVE ${zal_view_stamp})
    file(MAKE_DIRECTORY ${zal_view_npm})
    file(COPY ${zal_view_source}/package.json ${zal_view_source}/package-lock.json DESTINATION ${zal_view_npm})
    execute_process(COMMAND ${ZAL_VIEW_NPM} ci --ignore-scripts --no-audit --no-fund --loglevel=error
                    WORKING_DIRECTORY ${zal_view_npm} RESULT_VARIABLE zal_view_npm_result
                    OUTPUT_VARIABLE zal_view_npm_output ERROR_VARIABLE zal_view_npm_output)
    if(zal_view_npm_result EQUAL 0 AND EXISTS ${zal_view_npm}/node_modules/.bin/esbuild)
      file(COPY_FILE ${zal_view_source}/package-lock.json ${zal_view_stamp})
    else()
      string(STRIP "${zal_view_npm_output}" zal_view_npm_output)
      set(zal_view_missing "npm ci failed (${zal_view_npm_result}): ${zal_view_npm_output}")
    endif()
  endif()
endif()

if(zal_view_missing)
  if(DAVEDA_VIEW STREQUAL "ON")
    message(FATAL_ERROR "zal view cannot be built: ${zal_view_missing}")
  endif()
  message(STATUS "zal view: left out of the tool: ${zal_view_missing}")
  set(ZAL_VIEW_BUILT OFF)
else()
  set(ZAL_VIEW_BUILT ON)
  # For the tests of the command.
  set_property(GLOBAL PROPERTY ZAL_VIEW_BUILT ON)
  file(GLOB zal_view_modules CONFIGURE_DEPENDS ${zal_view_source}/*.js)
  set(zal_view_bundle ${CMAKE_CURRENT_BINARY_DIR}/view/view.js)
  add_custom_command(
    OUTPUT ${zal_view_bundle}
    COMMAND ${CMAKE_COMMAND} -E env NODE_PATH=${zal_view_npm}/node_modules
            ${zal_view_npm}/node_modules/.bin/esbuild ${zal_view_source}/main.js --bundle --format=esm --minify
            --target=es2020 --log-level=warning --outfile=${zal_view_bundle}
    DEPENDS ${zal_view_modules} ${zal_view_stamp}
    COMMENT "Bundling the page of zal view"
    VERBATIM)
  set(zal_view_assets ${CMAKE_CURRENT_BINARY_DIR}/view_assets.cpp)
  add_custom_command(
    OUTPUT ${zal_view_assets}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${zal_view_source} -DBUNDLE=${zal_view_bundle} -DOUT=${zal_view_assets}
            -P ${zal_view_source}/embed.cmake
    DEPENDS ${zal_view_bundle} ${zal_view_source}/embed.cmake ${zal_view_source}/index.html
            ${zal_view_source}/view.css ${zal_view_source}/favicon.svg
    COMMENT "Embedding the page of zal view"
    VERBATIM)
endif()
