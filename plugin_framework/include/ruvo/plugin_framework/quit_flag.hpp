#pragma once
// The stop flag handed to running plug-ins: the host sets it, the plug-in polls it.

#include <memory>

#include "ruvo/plugin_message/run_palette.hpp"

class abstract_quit_flag {
public:
    virtual ~abstract_quit_flag() = default;
    virtual void set(bool value) = 0;
    virtual bool get() const = 0;

protected:
    abstract_quit_flag() = default;
};

// Backed by the message library's flag, which 2008 plug-ins receive directly.
class direct_quit_flag : public abstract_quit_flag {
public:
    direct_quit_flag() : flag_(std::make_unique<ruvo_plugin_message_quit_flag>()) {}
    void set(bool value) override { flag_->set_flag(value); }
    bool get() const override { return flag_->get_flag(); }
    ruvo_plugin_message_quit_flag* get_message_quit_flag() const { return flag_.get(); }

private:
    std::unique_ptr<ruvo_plugin_message_quit_flag> flag_;
};
