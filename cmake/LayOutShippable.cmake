# Lays out the shippable folder on every build (the target `shippable`), run as
#   cmake -DSHIPPABLE_DIR=... -DPROGRAM=tillvo.exe -DLIBRARIES=a.dll;b.dll
#         -DDATA_DIR=... [-DRUNTIME_DIR=...] -DOBJDUMP=<objdump or dumpbin>
#         [-DPE_READER="python3;packaging/pe_file.py"] -P LayOutShippable.cmake
# The folder ends up holding exactly the program, the given libraries, the
# data folder's files under data\ and the libraries of RUNTIME_DIR (the MSVC
# runtime) that a shipped file imports; anything else, such as the files of
# an earlier configuration, is removed. Then every import of every program
# and library in it, load-time or delay-loaded, must be a file beside it or
# a library of the system: a till has nothing else. Libraries a program
# loads by name at run time (LoadLibrary) are in no table, so no check here
# sees them.
cmake_minimum_required(VERSION 3.25)

# Windows' own libraries, present on every supported Windows 10 and 11, in
# lower case; api-ms-win-* and ext-ms-win-* (API sets, the universal C
# runtime's api-ms-win-crt-* among them) are matched by prefix. Broad enough
# for what the plugins of a shop use: devices (hid, setupapi, cfgmgr32),
# printers (winspool), Bluetooth, networks, sensors, media, credentials.
set(system_libraries
  advapi32.dll authz.dll bcrypt.dll bcryptprimitives.dll bluetoothapis.dll
  bthprops.cpl cabinet.dll cfgmgr32.dll combase.dll comctl32.dll
  comdlg32.dll credui.dll crypt32.dll cryptbase.dll cryptui.dll d2d1.dll
  d3d10.dll d3d10_1.dll d3d11.dll d3d12.dll d3d9.dll d3dcompiler_47.dll
  dbghelp.dll dcomp.dll devobj.dll dhcpcsvc.dll dinput8.dll dnsapi.dll
  dsound.dll dwmapi.dll dwrite.dll dxgi.dll dxva2.dll evr.dll fwpuclnt.dll
  gdi32.dll gdiplus.dll hid.dll httpapi.dll imagehlp.dll imm32.dll
  iphlpapi.dll kernel32.dll kernelbase.dll ksuser.dll mf.dll mfplat.dll
  mfreadwrite.dll mmdevapi.dll mpr.dll msacm32.dll mscms.dll msctf.dll
  msi.dll msimg32.dll msvcrt.dll mswsock.dll ncrypt.dll netapi32.dll
  newdev.dll normaliz.dll ntdll.dll ole32.dll oleacc.dll oleaut32.dll
  opengl32.dll pdh.dll powrprof.dll propsys.dll psapi.dll rasapi32.dll
  rpcrt4.dll rstrtmgr.dll sechost.dll secur32.dll sensapi.dll setupapi.dll
  shcore.dll shell32.dll shlwapi.dll sspicli.dll tdh.dll ucrtbase.dll
  urlmon.dll user32.dll userenv.dll usp10.dll uxtheme.dll version.dll
  webauthn.dll websocket.dll windowscodecs.dll winhttp.dll wininet.dll
  winmm.dll winscard.dll winspool.drv wintrust.dll winusb.dll wlanapi.dll
  wldap32.dll wmvcore.dll ws2_32.dll wsock32.dll wtsapi32.dll xinput1_4.dll)
set(system_library_prefixes api-ms-win- ext-ms-win-)

# The file names of the MSVC runtime (the Visual C++ redistributable's CRT,
# OpenMP and MFC folders), in lower case: the only files the runtime folder
# gives. Anything else in that folder, a copy of a Windows library say, is
# never shipped.
set(msvc_runtime_pattern
  "^(vcruntime140(_1|_threads)?|msvcp140(_[a-z0-9_]+)?|concrt140|vccorlib140|vcomp140|mfcm?140[a-z]*)\\.dll$")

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

# run(<output variable> <command>...): the command's standard output; the
# layout stops when it fails.
function(run output)
  execute_process(COMMAND ${ARGN}
    OUTPUT_VARIABLE text RESULT_VARIABLE code ERROR_VARIABLE error)
  if(NOT code EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed: ${error}")
  endif()
  set(${output} "${text}" PARENT_SCOPE)
endfunction()

# The names of the libraries a program or library imports, at load time and
# delay-loaded. MSVC's dumpbin lists both under its two headings ("Image has
# the following dependencies:" and "... delay load dependencies:"), each up
# to the next heading. MinGW's objdump lists the load-time imports ("DLL
# Name: X" lines) but not the delay-import table, which the project's own
# PE reader lists.
function(read_imports file result)
  get_filename_component(tool "${OBJDUMP}" NAME_WE)
  string(TOLOWER "${tool}" tool)
  if(tool STREQUAL "dumpbin")
    run(dump "${OBJDUMP}" /nologo /dependents "${file}")
    set(names "")
    foreach(heading "dependencies" "delay load dependencies")
      if(dump MATCHES
         "Image has the following ${heading}:\r?\n(\r?\n)*(( +[^\r\n]+\r?\n)+)")
        string(REGEX MATCHALL "[^ \r\n]+" block "${CMAKE_MATCH_2}")
        list(APPEND names ${block})
      endif()
    endforeach()
  else()
    run(dump "${OBJDUMP}" -p "${file}")
    string(REGEX MATCHALL "DLL Name: [^\r\n]+" names "${dump}")
    list(TRANSFORM names REPLACE "^DLL Name: " "")
    run(delayed ${PE_READER} delay-imports "${file}")
    string(REGEX MATCHALL "[^\r\n]+" delayed "${delayed}")
    list(APPEND names ${delayed})
  endif()
  set(${result} ${names} PARENT_SCOPE)
endfunction()

foreach(required SHIPPABLE_DIR PROGRAM DATA_DIR OBJDUMP)
  if(NOT ${required})
    message(FATAL_ERROR "LayOutShippable.cmake needs ${required}")
  endif()
endforeach()
if(NOT OBJDUMP MATCHES "dumpbin(\\.exe)?$" AND NOT PE_READER)
  message(FATAL_ERROR "LayOutShippable.cmake needs PE_READER beside objdump")
endif()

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
    if(lower MATCHES "${msvc_runtime_pattern}")
      set(runtime_${lower} "${file}")
    endif()
  endforeach()
endif()

# Each program and library, including runtime libraries taken in on the
# way; an import nothing provides is noted with who imports it.
string(TOLOWER "${pe_files}" present)
set(missing_runtime "")
set(unknown "")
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
    elseif(lower MATCHES "${msvc_runtime_pattern}")
      list(APPEND missing_runtime "${import} (imported by ${file})")
    else()
      list(APPEND unknown "${import} (imported by ${file})")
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

set(problems "")
if(missing_runtime)
  list(JOIN missing_runtime "\n  " text)
  string(APPEND problems
    "These libraries of the MSVC runtime are imported but not shipped:\n"
    "  ${text}\n"
    "Libraries built with MSVC's dynamic runtime import them; give the folder "
    "that holds them (the Visual C++ redistributable's x64 folder) with "
    "-DTILLVO_MSVC_RUNTIME_DIR=<folder>.\n")
endif()
if(unknown)
  list(JOIN unknown "\n  " text)
  string(APPEND problems
    "These libraries are imported but neither shipped nor on the list of "
    "Windows' own libraries in cmake/LayOutShippable.cmake:\n  ${text}\n"
    "A library of Windows present on every supported Windows 10 and 11 "
    "belongs on that list; any other library must come with the engine or "
    "the plugin that imports it.\n")
endif()
if(problems)
  message(FATAL_ERROR
    "The shippable folder ${SHIPPABLE_DIR} is not complete.\n${problems}")
endif()
# For the install step: the runtime libraries taken in.
list(FILTER shipped EXCLUDE REGEX "^data/")
list(REMOVE_ITEM shipped ${pe_files})
file(WRITE "${SHIPPABLE_DIR}.runtime" "${shipped}")
