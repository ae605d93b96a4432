velotone_add_test(engine_behaviour_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ControllersTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NoteStartTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MidiInTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/QueueOrderTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EngineThreadsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DefaultSoundFontTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SampleReleaseTest.cpp
  LIBS velotone_engine_internals velotone_sf2_fixtures velotone_audio_file
  LABELS unit)
