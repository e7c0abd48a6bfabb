# The project's regression scripts (tests/qa/*.qa), each run through the library's QA runner, and a
# check that the sample screensets they read are exactly what their generator writes.
file(GLOB qa_scripts CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.qa)
if(TARGET tessera-qa)
  foreach(script IN LISTS qa_scripts)
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME qa_script_${name} COMMAND tessera-qa ${script} WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
    set_tests_properties(qa_script_${name} PROPERTIES LABELS qa)
  endforeach()
endif()
if(TARGET tessera-make-qa-screensets)
  add_test(NAME qa_screensets_match_generator
           COMMAND tessera-make-qa-screensets --check ${CMAKE_CURRENT_LIST_DIR}/screensets)
  set_tests_properties(qa_screensets_match_generator PROPERTIES LABELS qa)
endif()
