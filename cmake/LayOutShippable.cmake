# Lays out the shippable folder on every build (the target `shippable`), run as
#   cmake -DSHIPPABLE_DIR=... -DPROGRAM=tillvo.exe -DLIBRARIES=a.dll;b.dll
#         [-DGIVEN_LIBRARIES=b.dll] -DDATA_DIR=... [-DRUNTIME_DIR=...]
#         -DLOAD_CHECK="python3;packaging/load_check.py" -P LayOutShippable.cmake
# PROGRAM names the programs the build writes into the folder itself
# (tillvo.exe first); LIBRARIES are copied into it, those named in
# GIVEN_LIBRARIES being the given ones (engine, plugins), the others the
# project's own. The folder ends up holding exactly these, the data
# folder's files under data\ and what the load check takes in: the
# libraries of RUNTIME_DIR (the MSVC runtime) and the companion libraries
# of given files that a shipped file imports. Anything else, such as the
# files of an earlier configuration, is removed. The load check (see
# packaging/load_check.py) stops the build unless every shipped file would
# load on a till.
cmake_minimum_required(VERSION 3.25)

foreach(required SHIPPABLE_DIR PROGRAM DATA_DIR LOAD_CHECK)
  if(NOT ${required})
    message(FATAL_ERROR "LayOutShippable.cmake needs ${required}")
  endif()
endforeach()

# Relative paths of everything that ships, and the load check's arguments.
set(shipped ${PROGRAM})
set(load_check_arguments "")
foreach(program IN LISTS PROGRAM)
  list(APPEND load_check_arguments --own ${program})
endforeach()
foreach(library IN LISTS LIBRARIES)
  get_filename_component(name "${library}" NAME)
  file(COPY_FILE "${library}" "${SHIPPABLE_DIR}/${name}" ONLY_IF_DIFFERENT)
  list(APPEND shipped ${name})
  if(name IN_LIST GIVEN_LIBRARIES)
    list(APPEND load_check_arguments --given ${library})
  else()
    list(APPEND load_check_arguments --own ${name})
  endif()
endforeach()
set(named_files ${shipped})
file(GLOB_RECURSE data_files RELATIVE "${DATA_DIR}" "${DATA_DIR}/*")
foreach(data_file IN LISTS data_files)
  get_filename_component(folder "${SHIPPABLE_DIR}/data/${data_file}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(COPY_FILE "${DATA_DIR}/${data_file}" "${SHIPPABLE_DIR}/data/${data_file}"
       ONLY_IF_DIFFERENT)
  list(APPEND shipped "data/${data_file}")
endforeach()
if(RUNTIME_DIR)
  list(APPEND load_check_arguments --runtime-dir ${RUNTIME_DIR})
endif()

execute_process(COMMAND ${LOAD_CHECK} "${SHIPPABLE_DIR}" ${load_check_arguments}
  OUTPUT_VARIABLE taken_in RESULT_VARIABLE code ERROR_VARIABLE report)
string(REGEX MATCHALL "[^\r\n]+" taken_in "${taken_in}")
list(APPEND shipped ${taken_in})

# What an earlier configuration left.
file(GLOB_RECURSE existing RELATIVE "${SHIPPABLE_DIR}" "${SHIPPABLE_DIR}/*")
foreach(file IN LISTS existing)
  if(NOT file IN_LIST shipped)
    file(REMOVE "${SHIPPABLE_DIR}/${file}")
  endif()
endforeach()
file(GLOB_RECURSE folders LIST_DIRECTORIES true "${SHIPPABLE_DIR}/*")
list(SORT folders ORDER DESCENDING)  # deepest first
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY "${folder}")
    file(GLOB left "${folder}/*")
    if(NOT left)
      file(REMOVE_RECURSE "${folder}")
    endif()
  endif()
endforeach()

if(NOT code EQUAL 0)
  message(FATAL_ERROR
    "The shippable folder ${SHIPPABLE_DIR} would not load on a till.\n${report}")
endif()
# One line for each warning (a given file without hardening).
if(report)
  string(STRIP "${report}" report)
  message(NOTICE "${report}")
endif()
# For the install step: the libraries taken in.
file(WRITE "${SHIPPABLE_DIR}.runtime" "${taken_in}")
