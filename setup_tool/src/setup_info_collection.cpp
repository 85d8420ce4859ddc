/*
 * Reads each setup-info document of a bundle and turns every plug-in entry in it into a module
 * setup record. get_module_setup_info_array walks the document paths, and collect_document parses
 * one document, checks its entries, resolves the folder and file on disk, asks the model's plug-in
 * factory to load the plug-in and, when it loads, queries it through its family's module thread
 * access. Every entry yields a record, loaded or not, but only loaded ones raise loaded_count, and
 * factory load errors are gathered for entries with no instance. Any bad entry throws and ends the
 * whole collection.
 */
#include "ruvo/setup_tool/setup_info_collection.hpp"

#include <sys/stat.h>

#include <memory>
#include <stdexcept>

#include "ruvo/platform/file_utility.hpp"
#include "ruvo/platform/string_encode.hpp"
#include "ruvo/platform/string_utility.hpp"
#include "ruvo/xml_access/xml_access_utility.hpp"

namespace ruvo_plugin::setup {

namespace {

// Each message below is thrown as a std::runtime_error by collect_document, which stops at the
// first failing entry.
constexpr const char* PARSE_ERROR =
    "error : Cruvo_plugin_setup_toolApp::InitInstance() xml_access->parse() error.";
constexpr const char* DUPLICATE_FOLDER =
    "error : Cruvo_plugin_setup_toolApp::InitInstance() data_folder_map.find() error.";
constexpr const char* DUPLICATE_FILE =
    "error : Cruvo_plugin_setup_toolApp::InitInstance() plugin_file_name_map.find() error.";
constexpr const char* PARENT_FOLDER =
    "error : Cruvo_plugin_setup_toolApp::InitInstance() data folder name error.";
constexpr const char* FILE_SPEC =
    "error : Cruvo_plugin_setup_toolApp::InitInstance() ruvo_plugin::utility::check_file_spec() "
    "error.";

// The document path cut after its folder (the text before the last "SETUPINFO.XML").
std::u16string package_folder_of(const std::u16string& document) {
    const std::u16string name = RUVO_PLUGIN_SETUP_INFO_TEXT_NAME;
    // A path shorter than the name cannot contain it, so it is returned whole, as is a path where
    // the case-sensitive rfind finds no match.
    if (document.size() < name.size()) {
        return document;
    }
    const auto position = document.rfind(name);
    return position == std::u16string::npos ? document : document.substr(0, position);
}

bool is_link_folder(const std::u16string& folder) {
    std::string native = string_encode::WideCharToMultiByteFilePath(folder.c_str());
    // Trailing slashes are dropped so lstat inspects the folder entry itself instead of following
    // a link through it; a bare "/" is kept. A folder lstat cannot see counts as no link.
    while (native.size() > 1 && native.back() == '/') {
        native.pop_back();
    }
    struct stat info {};
    return lstat(native.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

void collect_document(const std::u16string& path, const setup_model& model,
                      module_setup_info_array& result) {
    std::unique_ptr<xml_access_library::ruvo_plugin_setup_info> reader(
        // A document larger than the XML readers take is refused before it is read whole.
        model.create_setup_info_xml_parser(
            read_file_up_to_nul(path, xml_access_library::XML_ACCESS_MAX_DOCUMENT_BYTES)));
    if (!reader->parse()) {
        throw std::runtime_error(PARSE_ERROR);
    }
    // Both sets are per document and hold upper-cased names, so "Data" and "DATA" in one document
    // collide, while the same name in two documents does not.
    std::set<std::u16string> folders;
    std::set<std::u16string> files;
    const std::u16string package = package_folder_of(path);

    for (const auto& entry : reader->get_setup_info_data_array()) {
        if (!folders.insert(utility::toupper_string(entry->data_folder_name)).second) {
            throw std::runtime_error(DUPLICATE_FOLDER);
        }
        if (!files.insert(utility::toupper_string(entry->plugin_file_name)).second) {
            throw std::runtime_error(DUPLICATE_FILE);
        }
        // Only an exact ".." is refused here; every other name is left to check_file_spec.
        if (entry->data_folder_name == u"..") {
            throw std::runtime_error(PARENT_FOLDER);
        }
        if (!utility::check_file_spec(entry->data_folder_name) ||
            !utility::check_file_spec(entry->plugin_file_name)) {
            throw std::runtime_error(FILE_SPEC);
        }
        // For data folder "." the package folder itself is used; otherwise, with package "/pkg/"
        // and folder "plug", the result is "/pkg/" plus the name get_real_file_name returns for
        // "plug" plus the delimiter.
        const std::u16string folder =
            entry->data_folder_name == u"."
                ? package
                : package + utility::get_real_file_name(package, entry->data_folder_name) +
                      RUVO_PLUGIN_SETUP_PATH_DELIMITER;
        const std::u16string file_name =
            utility::get_real_file_name(folder, entry->plugin_file_name);

        auto& factory = model.get_setup_plugin_instance_factory();
        // A plug-in folder that is a link would have the tool read (and install) whatever it
        // points to: such a plug-in is not loaded.
        std::shared_ptr<abstract_ruvo_plugin_instance> instance;
        if (!is_link_folder(folder)) {
            instance = factory.create_instance(folder, file_name);
        }

        // The record's family follows the plug-in that loaded; the model's only when none did.
        std::unique_ptr<ruvo_plugin_module_setup_info> record;
        const plugin_framework* framework = nullptr;
        if (instance) {
            const bool rt = instance->family() == plugin_family::rt;
            record.reset(rt ? get_rt_setup_model().create_module_setup_info()
                            : get_direct_setup_model().create_module_setup_info());
            framework = &plugin_framework_for(instance->family());
        } else {
            record.reset(model.create_module_setup_info());
        }
        record->plugin_folder_path = folder;
        record->plugin_file_name = entry->plugin_file_name;
        if (auto* direct = dynamic_cast<ruvo_plugin_direct_module_setup_info*>(record.get())) {
            direct->plugin_enable = entry->plugin_enable;
            direct->only_individual_run = entry->only_individual_run;
            direct->add_position = entry->add_position;
        }
        // is_loaded starts true and is cleared below on each path where no instance was made or
        // thread_call_is_load answered false.
        record->is_loaded = true;

        if (instance && framework) {
            std::unique_ptr<module_thread_access> access =
                framework->create_module_thread_access(instance);
            if (access->thread_call_is_load()) {
                record->plugin_data_name = access->thread_call_run_get_name();
                record->plugin_data_description = access->thread_call_run_get_description();
                record->plugin_data_copyright = access->thread_call_run_get_copyright();
                record->module_type = access->thread_call_run_get_module_type();
                if (auto* rt = dynamic_cast<ruvo_plugin_rt_module_setup_info*>(record.get())) {
                    rt->content_type = access->thread_call_run_get_content_type();
                    rt->lang_type = access->thread_call_run_get_language_type();
                }
                // The flag needs both the plug-in's own answer and a passing signature check on
                // its folder.
                record->is_digital_signature =
                    access->thread_call_is_digital_signature() &&
                    check_executable_digital_signature_in_directory(record->plugin_folder_path);
                ++result.loaded_count;
            } else {
                record->plugin_data_name = record->plugin_file_name;
                record->is_loaded = false;
            }
        } else {
            record->plugin_data_name = record->plugin_file_name;
            record->is_loaded = false;
            // Only this branch, where no instance exists, gathers the factory's load error
            // messages.
            for (const auto& text : factory.get_load_error_messages()) {
                result.load_errors.insert(text);
            }
        }
        // Ownership of the record passes to the result here.
        result.setup_infos.push_back(setup_info_ptr(record.release()));
    }
}

}  // namespace

module_setup_info_array get_module_setup_info_array(const setup_bundle& bundle,
                                                    const setup_model& model) {
    module_setup_info_array result;
    // Documents are read in the order get_setup_info_paths gives; an exception from any one
    // discards every record collected so far.
    for (const auto& path : get_setup_info_paths(bundle)) {
        collect_document(path, model, result);
    }
    return result;
}

}  // namespace ruvo_plugin::setup
