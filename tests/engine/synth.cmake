# The engine's API for hosts: block mode, events, live controls and the display as a host sees them.
velotone_add_test(engine_synth_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SynthTest.cpp
  LIBS velotone_engine_internals velotone_sf2_fixtures
  LABELS unit)
