velotone_add_test(engine_behaviour_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ControllersTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NoteStartTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MidiInTest.cpp
  LIBS velotone_engine velotone_sf2_fixtures
  LABELS unit)
