# The committed client must be exactly what the generator writes from the current table.
add_test(NAME bindings_up_to_date
  COMMAND ${CMAKE_COMMAND}
    -DGENERATOR=$<TARGET_FILE:quillnook-gen-bindings>
    -DCOMMITTED=${CMAKE_SOURCE_DIR}/ui/src/ipc/bindings.ts
    -DFRESH=${CMAKE_BINARY_DIR}/bindings.fresh.ts
    -P ${CMAKE_SOURCE_DIR}/tools/gen_bindings/compare.cmake)
