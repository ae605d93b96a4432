# Engine state, tables and the render thread with its output scheduling.
velotone_add_test(engine_core_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TablesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RenderSupportTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RenderThreadTest.cpp
  LIBS velotone_engine_internals
  LABELS unit)

# The WAV file device.
if(TARGET velotone_audio_file)
  velotone_add_test(audio_file_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/WaveFileDeviceTest.cpp
    LIBS velotone_engine_internals velotone_audio_file PkgConfig::SNDFILE
    LABELS unit)
endif()
