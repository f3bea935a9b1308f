# Lays out the shippable folder after tillvo.exe is linked, run as
#   cmake -DSHIPPABLE_DIR=... -DPROGRAM=tillvo.exe -DLIBRARIES=a.dll;b.dll
#         -DDATA_DIR=... [-DRUNTIME_DIR=...] -DOBJDUMP=<objdump or dumpbin>
#         -P LayOutShippable.cmake
# The folder ends up holding exactly the program, the given libraries, the
# data folder's files under data\ and the libraries of RUNTIME_DIR (the MSVC
# runtime) that a shipped file imports; anything else, such as the files of
# an earlier configuration, is removed. Then every import of every program
# and library in it must be a file beside it or a library of the system:
# a till has nothing else.
cmake_minimum_required(VERSION 3.25)

# Windows' own libraries, present on every supported Windows 10 and 11, in
# lower case; api-ms-win-* and ext-ms-win-* (API sets, the universal C
# runtime's api-ms-win-crt-* among them) are matched by prefix.
set(system_libraries
  advapi32.dll bcrypt.dll bluetoothapis.dll comctl32.dll comdlg32.dll
  crypt32.dll d2d1.dll d3d11.dll d3d12.dll d3d9.dll dbghelp.dll dcomp.dll
  dwmapi.dll dwrite.dll dxgi.dll gdi32.dll gdiplus.dll imm32.dll
  iphlpapi.dll kernel32.dll msvcrt.dll ncrypt.dll netapi32.dll ntdll.dll
  ole32.dll oleaut32.dll opengl32.dll propsys.dll psapi.dll rpcrt4.dll
  secur32.dll setupapi.dll shcore.dll shell32.dll shlwapi.dll ucrtbase.dll
  user32.dll userenv.dll uxtheme.dll version.dll webauthn.dll
  windowscodecs.dll winhttp.dll wininet.dll winmm.dll winspool.drv
  wlanapi.dll ws2_32.dll wtsapi32.dll)
set(system_library_prefixes api-ms-win- ext-ms-win-)

function(is_system_library name result)
  string(TOLOWER "${name}" lower)
  if(lower IN_LIST system_libraries)
    set(${result} TRUE PARENT_SCOPE)
    return()
  endif()
  foreach(prefix IN LISTS system_library_prefixes)
    string(FIND "${lower}" "${prefix}" at)
    if(at EQUAL 0)
      set(${result} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${result} FALSE PARENT_SCOPE)
endfunction()

# The names of the libraries a program or library imports at load time, as
# MinGW's objdump or MSVC's dumpbin lists them: "DLL Name: X" lines of the
# import tables, or the lines under "Image has the following dependencies:"
# up to the next heading.
function(read_imports file result)
  get_filename_component(tool "${OBJDUMP}" NAME_WE)
  string(TOLOWER "${tool}" tool)
  if(tool STREQUAL "dumpbin")
    set(command "${OBJDUMP}" /nologo /dependents "${file}")
  else()
    set(command "${OBJDUMP}" -p "${file}")
  endif()
  execute_process(COMMAND ${command}
    OUTPUT_VARIABLE dump RESULT_VARIABLE code ERROR_VARIABLE error)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "cannot read the imports of ${file}: ${error}")
  endif()
  if(tool STREQUAL "dumpbin")
    string(REGEX MATCH
      "Image has the following dependencies:\r?\n(\r?\n)*(( +[^\r\n]+\r?\n)+)"
      _ "${dump}")
    string(REGEX MATCHALL "[^ \r\n]+" lines "${CMAKE_MATCH_2}")
  else()
    string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${dump}")
    list(TRANSFORM lines REPLACE "^DLL Name: " "")
  endif()
  set(${result} ${lines} PARENT_SCOPE)
endfunction()

foreach(required SHIPPABLE_DIR PROGRAM DATA_DIR OBJDUMP)
  if(NOT ${required})
    message(FATAL_ERROR "LayOutShippable.cmake needs ${required}")
  endif()
endforeach()

# Relative paths of everything that ships, and the lower-case names of the
# programs and libraries among them.
set(shipped ${PROGRAM})
foreach(library IN LISTS LIBRARIES)
  get_filename_component(name "${library}" NAME)
  file(COPY_FILE "${library}" "${SHIPPABLE_DIR}/${name}" ONLY_IF_DIFFERENT)
  list(APPEND shipped ${name})
endforeach()
set(pe_files ${shipped})
file(GLOB_RECURSE data_files RELATIVE "${DATA_DIR}" "${DATA_DIR}/*")
foreach(data_file IN LISTS data_files)
  get_filename_component(folder "${SHIPPABLE_DIR}/data/${data_file}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(COPY_FILE "${DATA_DIR}/${data_file}" "${SHIPPABLE_DIR}/data/${data_file}"
       ONLY_IF_DIFFERENT)
  list(APPEND shipped "data/${data_file}")
endforeach()

# The runtime folder's files by lower-case name: imports are matched without
# regard to case, as Windows does.
if(RUNTIME_DIR)
  file(GLOB runtime_files LIST_DIRECTORIES false "${RUNTIME_DIR}/*")
  foreach(file IN LISTS runtime_files)
    get_filename_component(name "${file}" NAME)
    string(TOLOWER "${name}" lower)
    set(runtime_${lower} "${file}")
  endforeach()
endif()

# Each program and library, including runtime libraries taken in on the
# way; an import nothing provides is noted with who imports it.
string(TOLOWER "${pe_files}" present)
set(unresolved "")
set(pending ${pe_files})
while(pending)
  list(POP_FRONT pending file)
  read_imports("${SHIPPABLE_DIR}/${file}" imports)
  foreach(import IN LISTS imports)
    string(TOLOWER "${import}" lower)
    if(lower IN_LIST present)
      continue()
    endif()
    is_system_library("${import}" system)
    if(system)
      continue()
    endif()
    if(DEFINED runtime_${lower})
      get_filename_component(name "${runtime_${lower}}" NAME)
      file(COPY_FILE "${runtime_${lower}}" "${SHIPPABLE_DIR}/${name}"
           ONLY_IF_DIFFERENT)
      list(APPEND shipped ${name})
      list(APPEND present ${lower})
      list(APPEND pending ${name})
    else()
      list(APPEND unresolved "${import} (imported by ${file})")
    endif()
  endforeach()
endwhile()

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

if(unresolved)
  list(JOIN unresolved "\n  " unresolved_text)
  message(FATAL_ERROR
    "The shippable folder ${SHIPPABLE_DIR} is not complete: these imports are "
    "neither shipped nor libraries of the system:\n  ${unresolved_text}\n"
    "Libraries built with MSVC's dynamic runtime import VCRUNTIME140.dll, "
    "VCRUNTIME140_1.dll and MSVCP140.dll; give the folder that holds them "
    "with -DTILLVO_MSVC_RUNTIME_DIR=<folder>.")
endif()
# For the install step: the runtime libraries taken in.
list(FILTER shipped EXCLUDE REGEX "^data/")
list(REMOVE_ITEM shipped ${pe_files})
file(WRITE "${SHIPPABLE_DIR}.runtime" "${shipped}")
