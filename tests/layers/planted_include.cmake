# Copies app/ to WORK, plants one upward dependency (PLANT), and expects the
# include-direction check to fail and to name what was planted.
file(REMOVE_RECURSE ${WORK})
file(COPY ${SOURCE} DESTINATION ${WORK})
set(app ${WORK}/app)

if(PLANT STREQUAL "widget_in_storage")
    # The storage reaching for the widget.
    file(APPEND ${app}/log_store/log_store.cpp "\n#include \"app/log_view/log_view.h\"\n")
    set(expected "app/log_store/log_store.cpp:[0-9]+: includes app/log_view/log_view.h")
elseif(PLANT STREQUAL "store_in_search")
    # A sibling, not a layer below: the search reads pages through its seam only.
    file(APPEND ${app}/log_search/log_scan.h "\n#include \"app/log_store/log_store.h\"\n")
    set(expected "app/log_search/log_scan.h:[0-9]+: includes app/log_store/log_store.h")
elseif(PLANT STREQUAL "app_in_view")
    # The application on top, written as a neighbour's path.
    file(APPEND ${app}/log_view/log_painter.cpp "\n#include \"../status_line.h\"\n")
    set(expected "app/log_view/log_painter.cpp:[0-9]+: includes app/status_line.h")
elseif(PLANT STREQUAL "widget_in_plot_data")
    # The plot's data reaching for a widget: it stays testable with no window.
    file(APPEND ${app}/plot_data/plot_summary.cpp "\n#include \"app/log_view/log_view.h\"\n")
    set(expected "app/plot_data/plot_summary.cpp:[0-9]+: includes app/log_view/log_view.h")
elseif(PLANT STREQUAL "plot_data_in_model")
    # The log knows nothing of who reads values from it.
    file(APPEND ${app}/log_model/log_model.cpp "\n#include \"app/plot_data/line_values.h\"\n")
    set(expected "app/log_model/log_model.cpp:[0-9]+: includes app/plot_data/line_values.h")
elseif(PLANT STREQUAL "app_in_plot_window")
    # The window "Courbes" reaching for the application that opens it: its
    # boxes come through the asks it is given.
    file(APPEND ${app}/plot_view/plot_window.cpp "\n#include \"app/dialogs.h\"\n")
    set(expected "app/plot_view/plot_window.cpp:[0-9]+: includes app/dialogs.h")
elseif(PLANT STREQUAL "plot_window_in_plot_data")
    # The plot's data knows nothing of the window that draws it.
    file(APPEND ${app}/plot_data/plot_data.cpp "\n#include \"app/plot_view/plot_source.h\"\n")
    set(expected "app/plot_data/plot_data.cpp:[0-9]+: includes app/plot_view/plot_source.h")
elseif(PLANT STREQUAL "upward_link")
    # An upward include made legal by an upward link: the links go round.
    file(APPEND ${app}/log_store/log_store.cpp "\n#include \"app/log_view/log_view.h\"\n")
    file(APPEND ${app}/log_store/CMakeLists.txt "target_link_libraries(norvika_log_store PUBLIC norvika_log_view)\n")
    set(expected "the links go round: [a-z_/ >-]*app/log_store")
else()
    message(FATAL_ERROR "unknown plant ${PLANT}")
endif()

execute_process(COMMAND ${PYTHON} ${CHECK} ${WORK} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE ${WORK})
message("${out}${err}")
if(status EQUAL 0)
    message(FATAL_ERROR "the check passed a tree with ${PLANT}")
endif()
if(NOT err MATCHES "${expected}")
    message(FATAL_ERROR "the check failed without naming the plant (${expected})")
endif()
