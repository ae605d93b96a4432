# Runs the demo generator into OUT and compares the result with the committed examples/demo.mid.
execute_process(COMMAND ${PYTHON} ${SOURCE_DIR}/examples/make_demo.py --output ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make_demo.py failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${SOURCE_DIR}/examples/demo.mid RESULT_VARIABLE same)
if(NOT same EQUAL 0)
  message(FATAL_ERROR "examples/demo.mid differs from what examples/make_demo.py writes; run it and commit both")
endif()
