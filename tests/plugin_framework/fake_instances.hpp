/*
 * Provides scripted plug-in instances for tests of code that drives plug-in instances.
 * fake_answers holds one answer per query. fake_instance_template implements its Base's shared
 * queries by passing each stored answer through ask, and fake_direct_instance and fake_rt_instance
 * add the queries that belong only to their instance kind. Before a query returns its answer, it
 * hands its operation name to the optional fake_hook, so a test can count, throw from or block
 * that one query. Operations that carry messages, requests, callbacks or preferences are not
 * scripted and throw std::logic_error through unused().
 */
#pragma once
// Plug-in instances whose answers a test sets, with a hook that runs before every query so a
// test can make one of them throw or block.

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ruvo/plugin_framework/instance.hpp"

namespace ruvo_test {

// Each field answers the query named after it. short_name, palette, callback and auto_search are
// read only by fake_direct_instance, and content_type and language_type only by fake_rt_instance,
// so the other class ignores them.
struct fake_answers {
    bool is_load = true;
    bool initialize = true;
    std::u16string name = u"Fake name";
    std::u16string description = u"Fake description";
    std::u16string copyright = u"Fake copyright";
    std::u16string module_type = u"BUNDLE2009";
    std::uint32_t major_version = 3;
    std::uint32_t minor_version = 7;
    bool processing = true;
    bool preference = true;
    bool signature = true;
    ruvo_plugin::processing_type_set detailed = {u"候補取得", u"情報取得"};
    std::u16string short_name = u"Fake";
    bool palette = true;
    bool callback = true;
    bool auto_search = true;
    std::uint32_t content_type = 11;
    std::uint32_t language_type = 22;
};

// Runs before the query it names (the operation's name, e.g. "run_get_name").
using fake_hook = std::function<void(std::string_view operation)>;

// Base must declare virtual queries matching the overrides below; the template lets the direct and
// rt fakes share one set of answers, one hook and one ask.
template <typename Base>
class fake_instance_template : public Base {
public:
    // Both arguments are moved in; an empty hook is allowed and turns every ask into a plain
    // return of the stored answer.
    fake_instance_template(fake_answers answers, fake_hook hook)
        : answers_(std::move(answers)), hook_(std::move(hook)) {}

    bool is_load() const override { return ask("is_load", answers_.is_load); }
    // Returns an empty text without going through ask, so no hook can make this query throw or
    // block.
    std::u16string get_load_error_message() const override { return {}; }
    // Message-carrying operations are outside what these fakes script; reaching one throws
    // std::logic_error, so a test that calls it fails at that call instead of getting a made-up
    // result.
    void run_processing(std::shared_ptr<abstract_ruvo_plugin_message>, const ruvo_plugin_request&,
                        std::shared_ptr<abstract_quit_flag>) override {
        unused();
    }
    bool run_initialize() override { return ask("run_initialize", answers_.initialize); }
    void run_destroy() override { unused(); }
    std::u16string run_get_name() const override { return ask("run_get_name", answers_.name); }
    std::u16string run_get_description() const override {
        return ask("run_get_description", answers_.description);
    }
    std::u16string run_get_copyright() const override {
        return ask("run_get_copyright", answers_.copyright);
    }
    std::u16string run_get_module_type() const override {
        return ask("run_get_module_type", answers_.module_type);
    }
    std::uint32_t run_get_major_version() const override {
        return ask("run_get_major_version", answers_.major_version);
    }
    std::uint32_t run_get_minor_version() const override {
        return ask("run_get_minor_version", answers_.minor_version);
    }
    bool is_enable_processing() const override {
        return ask("is_enable_processing", answers_.processing);
    }
    ruvo_plugin::processing_type_set get_detailed_processing_type() const override {
        return ask("get_detailed_processing_type", answers_.detailed);
    }
    bool is_enable_preference() const override {
        return ask("is_enable_preference", answers_.preference);
    }
    bool is_digital_signature() const override {
        return ask("is_digital_signature", answers_.signature);
    }
    bool run_preference(std::uint64_t) override { unused(); }
    std::shared_ptr<abstract_ruvo_plugin_message> alloc_ruvo_plugin_message(std::uint64_t,
                                                                            int) const override {
        unused();
    }
    std::shared_ptr<ruvo_plugin_receive_data> get_plugin_receive_data(
        std::shared_ptr<abstract_ruvo_plugin_message>, std::uint32_t,
        std::uint32_t) const override {
        unused();
    }
    void set_plugin_request_data(std::shared_ptr<abstract_ruvo_plugin_message>,
                                 const ruvo_plugin_request&) override {
        unused();
    }
    void set_plugin_error_data(std::shared_ptr<abstract_ruvo_plugin_message>) override { unused(); }
    void set_quit_request_for_palette() override { unused(); }

protected:
    // The hook runs before the answer is copied out, so a hook that throws makes the query throw
    // and a hook that blocks holds the caller inside the query. Example: with a hook that throws
    // only for "run_get_name", run_get_name throws while run_get_description still returns "Fake
    // description".
    template <typename T>
    T ask(std::string_view operation, const T& answer) const {
        if (hook_) {
            hook_(operation);
        }
        return answer;
    }
    // Static and [[noreturn]], so the non-void overrides above can end in it without a return
    // statement.
    [[noreturn]] static void unused() { throw std::logic_error("not used by these tests"); }

    // Set at construction; the members shown only read it, so repeated queries give the same
    // answer.
    fake_answers answers_;
    fake_hook hook_;
};

// With both defaults, fake_direct_instance{} answers every query from the default fake_answers and
// calls no hook.
class fake_direct_instance
    : public fake_instance_template<ruvo_plugin::ruvo_direct_plugin_instance> {
public:
    explicit fake_direct_instance(fake_answers answers = {}, fake_hook hook = {})
        : fake_instance_template(std::move(answers), std::move(hook)) {}

    void run_callback(std::shared_ptr<abstract_ruvo_plugin_message>, const ruvo_plugin_callback&,
                      std::shared_ptr<abstract_quit_flag>) override {
        unused();
    }
    std::u16string run_get_short_name() const override {
        return ask("run_get_short_name", answers_.short_name);
    }
    bool is_enable_palette() const override { return ask("is_enable_palette", answers_.palette); }
    bool is_enable_callback() const override {
        return ask("is_enable_callback", answers_.callback);
    }
    bool is_corresponding_auto_search() const override {
        return ask("is_corresponding_auto_search", answers_.auto_search);
    }
    std::string get_plugin_receive_palette_data(
        std::shared_ptr<abstract_ruvo_plugin_message>) const override {
        unused();
    }
};

// Adds the two rt-only queries, which answer 11 and 22 unless the test's fake_answers says
// otherwise.
class fake_rt_instance : public fake_instance_template<ruvo_plugin::ruvo_rt_plugin_instance> {
public:
    explicit fake_rt_instance(fake_answers answers = {}, fake_hook hook = {})
        : fake_instance_template(std::move(answers), std::move(hook)) {}

    std::uint32_t run_get_content_type() const override {
        return ask("run_get_content_type", answers_.content_type);
    }
    std::uint32_t run_get_language_type() const override {
        return ask("run_get_language_type", answers_.language_type);
    }
};

}  // namespace ruvo_test
