// Loads a processing plug-in of the 2008 interface the way a host does and checks the answer
// of the sample plug-in. Usage: plugin2008_driver PLUGIN.so [EXPECTED_LIBRARY_FOLDER]

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <ruvo/plugin_message/ruvo_plugin_message.hpp>

namespace {

// Counts failed checks; because check never aborts, every problem found before an early return is
// printed, and main exits with 1 whenever this is nonzero.
int failures = 0;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "plugin2008_driver: FAILED: %s\n", what);
        ++failures;
    }
}

template <class Function>
Function entry(void* plugin, const char* name) {
    // dlsym yields null for a symbol the plug-in does not export, so the returned pointer is null
    // and must be tested before any call.
    return reinterpret_cast<Function>(dlsym(plugin, name));
}

// Pointer-to-member parameters let one helper read either notations or comments; the text is read
// into a buffer whose length is the size that accessor reports for the index.
std::u16string candidate_text(
    const ruvo_plugin_message_run_processing& message,
    std::uint32_t (ruvo_plugin_message_run_processing::*size)(std::uint32_t) const,
    bool (ruvo_plugin_message_run_processing::*read)(std::uint32_t, char16_t*, std::uint32_t) const,
    std::uint32_t index) {
    std::u16string text((message.*size)(index), u'\0');
    check((message.*read)(index, text.data(), static_cast<std::uint32_t>(text.size())),
          "reading a candidate");
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PLUGIN.so [EXPECTED_LIBRARY_FOLDER]\n", argv[0]);
        return 2;
    }
    // RTLD_NOW resolves every symbol during dlopen, so a plug-in with unresolved dependencies
    // fails here instead of at its first call.
    void* plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
        std::fprintf(stderr, "plugin2008_driver: %s\n", dlerror());
        return 1;
    }

    if (argc > 2) {
        // The plug-in must run on the library it was built for, not on a copy elsewhere.
        void* library = dlopen("libruvo_plugin_message.so.1", RTLD_NOW | RTLD_NOLOAD);
        // RTLD_NOLOAD only returns a handle if the plug-in's own loading already pulled the
        // message library in, so a null handle means the plug-in is not linked to it.
        link_map* map = nullptr;
        check(library != nullptr && dlinfo(library, RTLD_DI_LINKMAP, &map) == 0,
              "message library loaded");
        if (map != nullptr) {
            // Both paths are made canonical so symlinks or relative arguments naming the same
            // folder compare equal; canonical throws if either path does not exist.
            const auto folder = std::filesystem::canonical(map->l_name).parent_path();
            check(folder == std::filesystem::canonical(argv[2]), "message library location");
        }
    }

    const auto initialize = entry<ruvo_plugin_initialize_fn>(plugin, "ruvo_plugin_initialize");
    const auto get_name = entry<ruvo_plugin_get_text_fn>(plugin, "ruvo_plugin_get_name");
    const auto run_process = entry<ruvo_plugin_run_process_fn>(plugin, "ruvo_plugin_run_process");
    const auto is_enable_candidate =
        entry<ruvo_plugin_flag_fn>(plugin, "ruvo_plugin_is_enable_candidate");
    // A host of this interface needs all four entries and must not find the palette entry.
    check(initialize && get_name && run_process && is_enable_candidate, "entry points exported");
    check(dlsym(plugin, "ruvo_plugin_run_palette") == nullptr, "no palette entry point");
    // Returning here keeps the code below from calling a null function pointer.
    if (failures != 0) {
        return 1;
    }
    check(initialize(u"plugin2008_processing.so"), "initialize");
    std::uint16_t name[64];
    check(get_name(name, 64) > 0, "name");
    check(is_enable_candidate(), "gives candidates");

    ruvo_plugin_request_data request;
    // Zeroing leaves every request field unset except the reading copied below; the copy adds no
    // terminator, so the count set afterwards gives its length.
    std::memset(&request, 0, sizeof request);
    const std::u16string reading = u"るぼ";
    std::memcpy(request.reading_string, reading.data(), reading.size() * sizeof(char16_t));
    request.reading_string_count = static_cast<std::uint32_t>(reading.size());

    using message_type = ruvo_plugin_message_run_processing;
    ruvo_plugin_message_quit_flag quit;
    message_type message;
    run_process(&message, &request, &quit);
    check(message.get_return_type() == 0, "answer present");
    check(message.get_count_candidate_hyoki() == 3, "three candidates");
    check(message.get_count_candidate_comment() == 3, "three comments");
    check(message.get_count_candidate_alternative() == 3, "three alternatives");
    // Stop before reading candidate text, since wrong counts would make the indexes below invalid.
    if (failures != 0) {
        return 1;
    }
    check(candidate_text(message, &message_type::get_size_candidate_hyoki,
                         &message_type::get_candidate_hyoki, 0) == u"「るぼ」",
          "first notation");
    check(candidate_text(message, &message_type::get_size_candidate_comment,
                         &message_type::get_candidate_comment, 0) ==
              u"<font color=\"#ff0000\">Quotation</font><br />Corner brackets mark a quotation.",
          "red section and line break converted");
    check(candidate_text(message, &message_type::get_size_candidate_comment,
                         &message_type::get_candidate_comment,
                         2) == u"Aside: parentheses &amp; notes",
          "comment escaped");
    // Expected type for alternatives 0, 1 and 2, matched index by index in the loop.
    const std::int32_t expected_types[] = {0, 1, 0};
    for (std::uint32_t i = 0; i < 3; ++i) {
        char16_t target[600];
        std::int32_t type = -1;
        check(message.get_candidate_alternative(i, target, 600, type) && type == expected_types[i],
              "alternative type");
    }

    // A plug-in told to stop answers nothing.
    message_type stopped;
    // The same request is sent again; only the quit flag differs, so a return type of 2 shows the
    // flag alone changed the answer.
    quit.set_flag(true);
    run_process(&stopped, &request, &quit);
    check(stopped.get_return_type() == 2, "stops when asked");

    if (failures == 0) {
        std::printf("plugin2008_driver: sample plug-in answered as expected\n");
    }
    // Exit code 0 only when no check failed.
    return failures == 0 ? 0 : 1;
}
