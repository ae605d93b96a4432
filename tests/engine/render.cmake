# Voice rendering, channel mixing and the final conversion.
velotone_add_test(render_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/RenderTestScene.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RenderVoiceTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RenderEnvelopeTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RenderBlockTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MixOutTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RenderGoldenTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RenderKernelTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RenderWorkerTest.cpp
  LIBS velotone_engine_internals
  LABELS unit)
