#pragma once
// One answer of a plug-in as XML documents (UTF-8 bytes).

#include <memory>
#include <string>

class ruvo_plugin_receive_data {
public:
    virtual ~ruvo_plugin_receive_data() = default;
    virtual void set_xml_data1(const std::string& xml) = 0;
    virtual std::string get_xml_data1() const = 0;
    virtual void set_xml_data2(const std::string& xml) = 0;
    virtual std::string get_xml_data2() const = 0;
    virtual void set_rt_data_xml(const std::string& xml) = 0;
    virtual std::string get_rt_data_xml() const = 0;
    virtual void set_rt_error_xml(const std::string& xml) = 0;
    virtual std::string get_rt_error_xml() const = 0;

    int return_type = 0;

protected:
    ruvo_plugin_receive_data() = default;
    ruvo_plugin_receive_data(const ruvo_plugin_receive_data&) = delete;
    ruvo_plugin_receive_data& operator=(const ruvo_plugin_receive_data&) = delete;
};

// Candidate or error item list (xml_data1) and text item list (xml_data2); the RT setters
// are ignored.
class ruvo_direct_plugin_receive_data : public ruvo_plugin_receive_data {
public:
    ruvo_direct_plugin_receive_data();
    ~ruvo_direct_plugin_receive_data() override;
    void set_xml_data1(const std::string& xml) override;
    std::string get_xml_data1() const override;
    void set_xml_data2(const std::string& xml) override;
    std::string get_xml_data2() const override;
    void set_rt_data_xml(const std::string&) override {}
    std::string get_rt_data_xml() const override { return {}; }
    void set_rt_error_xml(const std::string&) override {}
    std::string get_rt_error_xml() const override { return {}; }

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// Contents document (rt_data_xml) and error item list (rt_error_xml); the direct setters are
// ignored.
class ruvo_rt_plugin_receive_data : public ruvo_plugin_receive_data {
public:
    ruvo_rt_plugin_receive_data();
    ~ruvo_rt_plugin_receive_data() override;
    void set_xml_data1(const std::string&) override {}
    std::string get_xml_data1() const override { return {}; }
    void set_xml_data2(const std::string&) override {}
    std::string get_xml_data2() const override { return {}; }
    void set_rt_data_xml(const std::string& xml) override;
    std::string get_rt_data_xml() const override;
    void set_rt_error_xml(const std::string& xml) override;
    std::string get_rt_error_xml() const override;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};
