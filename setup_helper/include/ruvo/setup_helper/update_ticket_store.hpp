#pragma once
// The update-ticket store: a property list of our own, one dictionary per product id, at
// $RUVO_SYSTEM_ROOT/Library/Preferences/Tessaly/Tessaly Online Update/tessaly.tix. The helper
// writes it under an exclusive lock on ".tessaly.tix.lock" beside it (a file only the writer
// can open) and replaces it atomically with mode 0644, so the setup tool reads it without
// privileges and never sees half a file. A writer that still finds the lock held after the
// wait (300 tries 100 ms apart) throws std::runtime_error "update_ticket_store() : another
// writer holds ...; gave up waiting".
//
// A ticket is {"version": string, "application_key": string} plus "existence_path" (string)
// when its existence checker is a path checker; without it the checker is always true.

#include <filesystem>
#include <optional>
#include <string>

#include "ruvo/platform/writer_lock.hpp"

namespace ruvo_plugin::setup_helper {

struct update_ticket {
    std::string product_id;
    std::string version;
    std::string application_key;
    std::optional<std::string> existence_path;
};

// How long writers wait for the lock (tests shorten it).
void set_update_ticket_lock_wait(const writer_lock_wait& wait);

// The store file below the local Library folder.
std::filesystem::path update_ticket_store_file();

// The ticket for the product, read without a lock; nullopt when the file, the ticket or its
// fields are missing or damaged.
std::optional<update_ticket> read_update_ticket(const std::filesystem::path& store,
                                                const std::string& product_id);

// Makes sure L/Preferences/Tessaly and its "Tessaly Online Update" exist as folders (0755),
// removing anything else that stands at either path (a link is removed, never followed).
bool createTicketFileFolder();
// Stores (or replaces) the product's ticket. False when the folders or the file cannot be
// written.
bool storeTicket(const std::string& product_id, const std::string& version,
                 const std::string& application_key,
                 const std::optional<std::string>& existence_path);
// Registers the product with its own ticket's key, else its parent's; false when neither has a
// ticket.
bool updateTicket(const std::string& product_id, const std::string& version,
                  const std::optional<std::string>& existence_path,
                  const std::optional<std::string>& parent_product_id);
// Removes the product's ticket; true when there was none.
bool delete_individual_ticket(const std::string& product_id);

}  // namespace ruvo_plugin::setup_helper
