# flatbuffers from Debian's source package (fetched by tools/setup.sh into
# .deps), compiled by this build's compiler, and the host flatc of the same
# version for code generation.

file(GLOB flatbuffers_candidates LIST_DIRECTORIES true
     "${CMAKE_SOURCE_DIR}/.deps/flatbuffers-*")
foreach(candidate IN LISTS flatbuffers_candidates)
  if(EXISTS "${candidate}/src/idl_parser.cpp")
    set(FLATBUFFERS_SOURCE_DIR "${candidate}")
  endif()
endforeach()
if(NOT FLATBUFFERS_SOURCE_DIR)
  message(FATAL_ERROR "flatbuffers sources missing; run tools/setup.sh")
endif()

add_library(flatbuffers STATIC
  ${FLATBUFFERS_SOURCE_DIR}/src/code_generators.cpp
  ${FLATBUFFERS_SOURCE_DIR}/src/idl_gen_text.cpp
  ${FLATBUFFERS_SOURCE_DIR}/src/idl_parser.cpp
  ${FLATBUFFERS_SOURCE_DIR}/src/reflection.cpp
  ${FLATBUFFERS_SOURCE_DIR}/src/util.cpp)
target_include_directories(flatbuffers SYSTEM PUBLIC
  ${FLATBUFFERS_SOURCE_DIR}/include)

find_program(FLATC flatc REQUIRED)

# Generates, from one schema, its C++ accessors (<name>_generated.h) and a
# header holding the schema's text (<name>_schema.h, constant `variable`),
# and adds both to `target`.
function(tillvo_flatbuffers_schema target schema variable)
  get_filename_component(name ${schema} NAME_WE)
  get_filename_component(schema_path ${schema} ABSOLUTE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated)
  add_custom_command(
    OUTPUT ${out}/${name}_generated.h
    COMMAND ${FLATC} --cpp -o ${out} ${schema_path}
    DEPENDS ${schema_path}
    COMMENT "Generating accessors for ${name}")
  add_custom_command(
    OUTPUT ${out}/${name}_schema.h
    COMMAND ${CMAKE_COMMAND} -DINPUT=${schema_path}
            -DOUTPUT=${out}/${name}_schema.h -DVARIABLE=${variable}
            -P ${CMAKE_SOURCE_DIR}/cmake/EmbedText.cmake
    DEPENDS ${schema_path} ${CMAKE_SOURCE_DIR}/cmake/EmbedText.cmake
    COMMENT "Embedding the text of ${name}")
  target_sources(${target} PRIVATE ${out}/${name}_generated.h
                                   ${out}/${name}_schema.h)
  target_include_directories(${target} PRIVATE ${out})
  target_link_libraries(${target} PUBLIC flatbuffers)
endfunction()
