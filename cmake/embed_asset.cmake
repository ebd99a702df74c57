# Turns one file into a C++ source with its bytes and their count:
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<name> -P embed_asset.cmake
# gives incbin_<name>_data (the bytes and one trailing zero, not counted) and
# incbin_<name>_size.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Break the one long line every 32 bytes so compilers and editors stay happy.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n  " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "extern const unsigned char incbin_${SYMBOL}_data[];\n"
  "extern const unsigned int incbin_${SYMBOL}_size;\n"
  "const unsigned char incbin_${SYMBOL}_data[] = {\n  ${bytes}0x00};\n"
  "const unsigned int incbin_${SYMBOL}_size = ${size};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
