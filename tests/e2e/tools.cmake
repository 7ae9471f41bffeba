# vok-finder against a scripted fake extension (tools/finder/tests): it asks
# the agent on the fixed port itself, so each case has a network namespace of
# its own, with the agent simulator in it when the case wants the agent up.
find_package(Python3 COMPONENTS Interpreter REQUIRED)

foreach(case
    ls_shows_labels_beside_names
    ls_tells_why_there_is_no_badge
    names_are_escaped_for_people_and_exact_in_json
    a_name_that_is_not_utf8_shows_its_badge
    colour_only_on_a_terminal
    menu_lists_entries_aligned_by_display_width
    slow_menu_is_unavailable_within_the_budget
    action_handles_every_path_and_says_what_came_of_it
    watch_prints_changes
    watch_says_when_the_agent_goes_and_comes_back
    listen_for_an_extension_started_by_hand
    extension_that_dies_is_reported_at_once
    usage_errors)
  vok_netns_test(vok_finder.${case} TIMEOUT 90
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/finder/tests/vok_finder_test.py
            $<TARGET_FILE:vok-finder> $<TARGET_FILE:vok_finder_fake_extension> $<TARGET_FILE:vok-agent-sim> ${case})
endforeach()

# What vok-finder reports, with its exit status, for each state of the agent
# (up, paused, stalled, down) against the real extension.
foreach(state up paused stalled down)
  vok_netns_test(tools.outcomes_agent_${state} TIMEOUT 120
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/tools_outcomes.py
            $<TARGET_FILE:vok-finder> $<TARGET_FILE:VOKFinderSync> $<TARGET_FILE:vok-agent-sim> ${state})
endforeach()

# scripts/deps.sh waits for the package manager's lock (with stand-ins for apt).
add_test(NAME tools.deps_waits_for_the_package_lock COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/deps_lock.sh)
set_tests_properties(tools.deps_waits_for_the_package_lock PROPERTIES TIMEOUT 60)
