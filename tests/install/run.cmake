# Installs the built library into a fresh prefix, then builds and runs a small
# program against it: with find_package from a C and C++ project and from a
# C-only one, and with pkg-config, with and without --static. Both kinds of
# metadata name the license. The zal tool's manual renders without a warning
# and its bash completion script completes.
set(prefix "${WORK}/prefix")
file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}" COMMAND_ERROR_IS_FATAL ANY
                OUTPUT_QUIET)
# A shared library is found where it was installed.
file(GLOB lib_dirs "${prefix}/lib*")
string(REPLACE ";" ":" lib_path "${lib_dirs}")
file(GLOB shared_lib "${prefix}/lib*/libdaveda.so")

function(run_consumer program)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${lib_path}" "${program}" OUTPUT_VARIABLE out
                  COMMAND_ERROR_IS_FATAL ANY)
  if(NOT out MATCHES "# installed \n")
    message(FATAL_ERROR "unexpected output from ${program}:\n${out}")
  endif()
endfunction()

foreach(c_only OFF ON)
  set(build "${WORK}/consumer-c_only-${c_only}")
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${build}" "-DCMAKE_PREFIX_PATH=${prefix}"
                          -DCMAKE_BUILD_TYPE=Release -DC_ONLY=${c_only} COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
  execute_process(COMMAND ${CMAKE_COMMAND} --build "${build}" COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
  run_consumer("${build}/consumer")
  if(NOT c_only)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${lib_path}" "${build}/consumer_cpp"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()

find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  file(GLOB pc_dirs "${prefix}/lib*/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "${pc_dirs}")
  # The License field (read by newer pkgconf) is one this pkg-config accepts
  # without a word, as it does every other.
  file(STRINGS "${pc_dirs}/daveda.pc" license REGEX "^License:")
  if(NOT license STREQUAL "License: MIT")
    message(FATAL_ERROR "daveda.pc: ${license}")
  endif()
  execute_process(COMMAND ${PKG_CONFIG} --validate daveda OUTPUT_VARIABLE complaints ERROR_VARIABLE complaints
                  COMMAND_ERROR_IS_FATAL ANY)
  if(NOT complaints STREQUAL "")
    message(FATAL_ERROR "pkg-config --validate daveda:\n${complaints}")
  endif()
  foreach(static "" --static)
    execute_process(COMMAND ${PKG_CONFIG} --cflags --libs ${static} daveda OUTPUT_VARIABLE flags
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    if(shared_lib AND flags MATCHES "-l(stdc|c)\\+\\+")
      message(FATAL_ERROR "pkg-config ${static} makes users of the shared library link its runtime: ${flags}")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    execute_process(COMMAND cc "${SOURCE}/consumer.c" -o "${WORK}/pc_consumer${static}" ${flags}
                    COMMAND_ERROR_IS_FATAL ANY)
    run_consumer("${WORK}/pc_consumer${static}")
  endforeach()
endif()

# The tool, its manual and its completion script, where the build has the tool.
if(EXISTS "${prefix}/bin/zal")
  execute_process(COMMAND "${prefix}/bin/zal" --version OUTPUT_VARIABLE version COMMAND_ERROR_IS_FATAL ANY)
  if(NOT version MATCHES "^zal \\(daveda\\) [0-9]+\\.[0-9]+\\.[0-9]+\n$")
    message(FATAL_ERROR "installed zal --version: ${version}")
  endif()
  set(manual "${prefix}/share/man/man1/zal.1")
  find_program(MAN man REQUIRED)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C MANWIDTH=80 ${MAN} --warnings -P cat -l "${manual}"
                  OUTPUT_VARIABLE page ERROR_VARIABLE warnings COMMAND_ERROR_IS_FATAL ANY)
  if(NOT warnings STREQUAL "" OR NOT page MATCHES "NAME\n +zal - check, summarise" OR NOT page MATCHES "EXIT STATUS")
    message(FATAL_ERROR "man -l ${manual}:\n${warnings}\n${page}")
  endif()
  # Every command has its entry, every global option its paragraph. view is
  # built where npm and cpp-httplib were found.
  execute_process(COMMAND "${prefix}/bin/zal" help view RESULT_VARIABLE no_view OUTPUT_QUIET ERROR_QUIET)
  set(view_entry "")
  set(view_command "")
  if(no_view EQUAL 0)
    set(view_entry "view +FILE")
    set(view_command view)
  endif()
  foreach(entry "check FILE" "info FILE" "stats FILE" "cat FILE" "csv FILE" "from-csv CSV" "select +FILE" "concat FILE"
                "context FILE" "plot FILE" ${view_entry} "help COMMAND" "--threads N" "--json On")
    if(NOT page MATCHES "\n       ${entry}")
      message(FATAL_ERROR "man -l ${manual} has no entry '${entry}':\n${page}")
    endif()
  endforeach()
  set(completion "${prefix}/share/bash-completion/completions/zal")
  set(script [=[
source "$1" && complete -p zal
complete_words() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _zal; echo "$* -> ${COMPREPLY[*]}"; }
complete_words zal fr
complete_words zal from-csv in.csv --del
complete_words zal from-csv in.csv --delimiter ""
complete_words zal --threads 2 st
complete_words zal co
complete_words zal select in.zal --s
complete_words zal plot in.zal --kind ""
]=])
  execute_process(COMMAND bash -c "${script}" bash "${completion}" OUTPUT_VARIABLE completed COMMAND_ERROR_IS_FATAL ANY)
  set(expected "complete -F _zal zal\nzal fr -> from-csv\nzal from-csv in.csv --del -> --delimiter\n\
zal from-csv in.csv --delimiter  -> , tab ; |\nzal --threads 2 st -> stats\nzal co -> concat context\n\
zal select in.zal --s -> --sample --seed\nzal plot in.zal --kind  -> auto scatter density\n")
  if(NOT completed STREQUAL expected)
    message(FATAL_ERROR "bash completion from ${completion}:\n${completed}")
  endif()
  # Every option that a command's --help lists is completed after "--" and
  # described in the manual.
  foreach(command check info stats cat csv from-csv select concat context plot ${view_command})
    execute_process(COMMAND "${prefix}/bin/zal" ${command} --help OUTPUT_VARIABLE help COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "\n  (-[a-zA-Z],)?--[a-z-]+" options "${help}")
    if(NOT options)
      message(FATAL_ERROR "zal ${command} --help lists no options:\n${help}")
    endif()
    execute_process(COMMAND bash -c "source \"$1\"; COMP_WORDS=(zal ${command} --); COMP_CWORD=2; _zal; echo \" \${COMPREPLY[*]} \""
                            bash "${completion}" OUTPUT_VARIABLE completed COMMAND_ERROR_IS_FATAL ANY)
    foreach(option ${options})
      string(REGEX REPLACE "^\n  (-[a-zA-Z],)?" "" option "${option}")
      if(NOT completed MATCHES " ${option} ")
        message(FATAL_ERROR "zal ${command} ${option} is not completed after --: ${completed}")
      endif()
      if(NOT page MATCHES "${option}[^a-z-]")
        message(FATAL_ERROR "man -l ${manual} does not describe zal ${command} ${option}")
      endif()
    endforeach()
  endforeach()
endif()
