# velotone_app_core: the program's start, play and exit sequence without any window or device
# library, so tests drive it with fake devices and the Qt window can reuse it.
add_library(velotone_app_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ExitCodes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppOptions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DisplayCheck.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InstanceLock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StopSignal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PortListing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ChosenWaveOut.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppSession.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BoundedCall.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BackendTable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CallbackDriverList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DeviceWatchdog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionSetup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HeadlessRun.cpp)
target_include_directories(velotone_app_core PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(velotone_app_core
  PUBLIC velotone_core velotone_audio_api velotone_midi_api
  PRIVATE velotone_warnings)

# The system's devices: the back ends this build has (RtAudio wave output, RtMidi's ALSA
# sequencer input, JACK through libjack).
add_library(velotone_app_devices STATIC ${CMAKE_CURRENT_LIST_DIR}/SystemBackends.cpp)
target_include_directories(velotone_app_devices PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(velotone_app_devices PUBLIC velotone_app_core PRIVATE velotone_warnings)
foreach(lib_and_flag velotone_midi_rtmidi:RTMIDI velotone_audio_rtaudio:RTAUDIO velotone_audio_jack:JACK velotone_audio_pipewire:PIPEWIRE)
  string(REPLACE ":" ";" pair ${lib_and_flag})
  list(GET pair 0 lib)
  list(GET pair 1 flag)
  if(TARGET ${lib})
    target_link_libraries(velotone_app_devices PRIVATE ${lib})
    target_compile_definitions(velotone_app_devices PRIVATE VELOTONE_HAVE_${flag}=1)
  endif()
endforeach()
if(TARGET velotone_audio_jack)
  target_link_libraries(velotone_app_devices PRIVATE velotone_midi_jack)
endif()

if(TARGET velotone_audio_rtaudio AND TARGET velotone_midi_rtmidi)
  add_executable(velotone ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
  target_link_libraries(velotone PRIVATE velotone_app_devices velotone_app_core velotone_warnings)
  include(GNUInstallDirs)
  install(TARGETS velotone RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The desktop window (Qt Widgets): velotone opens it unless --headless is given.
if(BUILD_GUI)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/gui ${CMAKE_CURRENT_BINARY_DIR}/gui)
  if(TARGET velotone)
    target_link_libraries(velotone PRIVATE velotone_gui)
    target_compile_definitions(velotone PRIVATE VELOTONE_WITH_GUI=1)
  endif()
endif()
