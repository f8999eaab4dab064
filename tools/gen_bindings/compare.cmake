execute_process(COMMAND ${GENERATOR} ${FRESH} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "quillnook-gen-bindings failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${COMMITTED} ${FRESH} RESULT_VARIABLE diff)
if(NOT diff EQUAL 0)
  message(FATAL_ERROR "ui/src/ipc/bindings.ts differs from the generator's output; "
                      "run: cmake --build <build dir> --target bindings")
endif()
