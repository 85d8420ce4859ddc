#include "ruvo/gui_support/event_pump.hpp"

#include <QCoreApplication>
#include <QEventLoop>

#include "ruvo/platform/command_runner.hpp"

namespace ruvo_plugin::gui {

void pump_events_without_user_input() {
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
}

struct scoped_event_pump::impl {
    utility::run_command_pump previous;
};

scoped_event_pump::scoped_event_pump() : impl_(std::make_unique<impl>()) {
    impl_->previous = utility::set_run_command_pump(pump_events_without_user_input);
}

scoped_event_pump::~scoped_event_pump() {
    utility::set_run_command_pump(std::move(impl_->previous));
}

}  // namespace ruvo_plugin::gui
