# norvik_embed_assets(<out var> <file>...): one generated source per asset file,
# named after the file (assets/models/plane.obj gives incbin_plane_obj_data and
# incbin_plane_obj_size), rebuilt whenever the file changes.
set(NORVIK_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_asset.cmake)
function(norvik_embed_assets outVar)
  set(sources)
  foreach(input ${ARGN})
    get_filename_component(name ${input} NAME)
    string(REGEX REPLACE "[^A-Za-z0-9]" "_" symbol ${name})
    set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp)
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol} -P ${NORVIK_EMBED_SCRIPT}
      DEPENDS ${input} ${NORVIK_EMBED_SCRIPT}
      COMMENT "Embedding ${name}"
      VERBATIM)
    list(APPEND sources ${output})
  endforeach()
  set(${outVar} ${sources} PARENT_SCOPE)
endfunction()
