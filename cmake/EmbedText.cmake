# Writes the text of INPUT into OUTPUT as the C++ constant VARIABLE.
file(READ ${INPUT} text)
file(WRITE ${OUTPUT}
  "// Generated from ${INPUT}; do not edit.\n"
  "#pragma once\n"
  "static const char ${VARIABLE}[] = R\"schema_text(${text})schema_text\";\n")
