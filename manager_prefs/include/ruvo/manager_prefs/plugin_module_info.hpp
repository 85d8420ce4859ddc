#pragma once
// One entry of the plug-in manager's plug-in list: where the plug-in's module is and how the
// manager uses it.

#include <cstdint>
#include <memory>
#include <string>

namespace ruvo_plugin {

class ruvo_plugin_module_info {
public:
    virtual ~ruvo_plugin_module_info();

    virtual void set_enabled(bool value) = 0;
    virtual bool is_enabled() const = 0;
    virtual void set_only_individual_run(bool value) = 0;
    virtual bool is_only_individual_run() const = 0;
    virtual void set_insertion_position(int position) = 0;
    virtual int get_insertion_position() const = 0;
    virtual void set_default_plugin_name(const std::u16string& name) = 0;
    virtual std::u16string get_default_plugin_name() const = 0;
    virtual void set_default_language_type(unsigned type) = 0;
    virtual unsigned get_default_language_type() const = 0;
    virtual void set_default_content_type(unsigned type) = 0;
    virtual unsigned get_default_content_type() const = 0;
    virtual void set_default_copyright(const std::u16string& text) = 0;
    virtual std::u16string get_default_copyright() const = 0;
    virtual void set_default_description(const std::u16string& text) = 0;
    virtual std::u16string get_default_description() const = 0;
    virtual void set_newly_setup(bool value) = 0;
    virtual bool is_newly_setup() const = 0;
    virtual void set_unique_id(unsigned id) = 0;
    virtual unsigned get_unique_id() const = 0;
    // A new copy owned by the caller.
    virtual ruvo_plugin_module_info* do_clone() const = 0;

    // The module's folder, ending with "/", and its file name.
    std::u16string get_module_folder() const;
    void set_module_folder(const std::u16string& folder);
    std::u16string get_module_file_name() const;
    void set_module_file_name(const std::u16string& file_name);

protected:
    ruvo_plugin_module_info();
    ruvo_plugin_module_info(const ruvo_plugin_module_info& other);
    ruvo_plugin_module_info& operator=(const ruvo_plugin_module_info& other);

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// The Direct family keeps the enabled and individual-run flags and the insertion position; the
// default texts, types, newly-setup flag and unique id belong to other families and are not
// kept (setters ignore their argument, getters answer empty, 0 or false).
class ruvo_direct_plugin_module_info : public ruvo_plugin_module_info {
public:
    static constexpr int NO_INSERTION_POSITION = -1;

    ruvo_direct_plugin_module_info();
    ruvo_direct_plugin_module_info(const ruvo_direct_plugin_module_info& other);
    ruvo_direct_plugin_module_info& operator=(const ruvo_direct_plugin_module_info& other);
    ~ruvo_direct_plugin_module_info() override;

    void set_enabled(bool value) override;
    bool is_enabled() const override;
    void set_only_individual_run(bool value) override;
    bool is_only_individual_run() const override;
    void set_insertion_position(int position) override;
    int get_insertion_position() const override;
    void set_default_plugin_name(const std::u16string&) override {}
    std::u16string get_default_plugin_name() const override { return {}; }
    void set_default_language_type(unsigned) override {}
    unsigned get_default_language_type() const override { return 0; }
    void set_default_content_type(unsigned) override {}
    unsigned get_default_content_type() const override { return 0; }
    void set_default_copyright(const std::u16string&) override {}
    std::u16string get_default_copyright() const override { return {}; }
    void set_default_description(const std::u16string&) override {}
    std::u16string get_default_description() const override { return {}; }
    void set_newly_setup(bool) override {}
    bool is_newly_setup() const override { return false; }
    void set_unique_id(unsigned) override {}
    unsigned get_unique_id() const override { return 0; }
    ruvo_plugin_module_info* do_clone() const override;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace ruvo_plugin
