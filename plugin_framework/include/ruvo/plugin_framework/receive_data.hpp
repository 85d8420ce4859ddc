#pragma once
// One answer of a plug-in as XML documents (UTF-8 bytes). A document of some tens of kilobytes
// is moved in by its setter and read in place through its getter, which refers to it for as
// long as the receive data lives.

#include <memory>
#include <string>

class ruvo_plugin_receive_data {
public:
    virtual ~ruvo_plugin_receive_data() = default;
    virtual void set_xml_data1(std::string xml) = 0;
    virtual const std::string& get_xml_data1() const = 0;
    virtual void set_xml_data2(std::string xml) = 0;
    virtual const std::string& get_xml_data2() const = 0;
    virtual void set_rt_data_xml(std::string xml) = 0;
    virtual const std::string& get_rt_data_xml() const = 0;
    virtual void set_rt_error_xml(std::string xml) = 0;
    virtual const std::string& get_rt_error_xml() const = 0;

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
    void set_xml_data1(std::string xml) override;
    const std::string& get_xml_data1() const override;
    void set_xml_data2(std::string xml) override;
    const std::string& get_xml_data2() const override;
    void set_rt_data_xml(std::string) override {}
    const std::string& get_rt_data_xml() const override;
    void set_rt_error_xml(std::string) override {}
    const std::string& get_rt_error_xml() const override;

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
    void set_xml_data1(std::string) override {}
    const std::string& get_xml_data1() const override;
    void set_xml_data2(std::string) override {}
    const std::string& get_xml_data2() const override;
    void set_rt_data_xml(std::string xml) override;
    const std::string& get_rt_data_xml() const override;
    void set_rt_error_xml(std::string xml) override;
    const std::string& get_rt_error_xml() const override;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};
