// Area `card_data`: the card-data updater against a given endpoint, for
// checking an update by hand (a loopback server with its own CA file).
#include "carddata/card_data_updater.h"
#include "dev_command.h"

namespace tovrin::dev {
namespace {

// Runs the card-data updater against an endpoint and certificate file taken from the JSON
// arguments. Both operations build a fresh config, then a curl client from its CA file, then an
// updater from the two, so no connection or setting carries over to the next call. An argument
// that is absent or not text leaves the default of the config in place.
CardDataUpdaterConfig config_from(const Json& args) {
  CardDataUpdaterConfig config;
  if (const Json& endpoint = json_member(args, "endpoint"); endpoint.is_string()) config.endpoint = endpoint;
  if (const Json& ca_file = json_member(args, "ca_file"); ca_file.is_string()) {
    config.ca_file = ca_file.get<std::string>();
  }
  return config;
}

}  // namespace

TOVRIN_DEV_AREA("card_data", {
                                 {"fetch_metadata",
                                  [](const Json& args) {
                                    const CardDataUpdaterConfig config = config_from(args);
                                    // A named local, so the client outlives the temporary updater
                                    // that is built on it for the call.
                                    CurlHttpsClient client(config.ca_file);
                                    return CardDataUpdater(config, client).fetch_metadata();
                                  }},
                                 {"update_bulk_data",
                                  [](const Json& args) {
                                    const CardDataUpdaterConfig config = config_from(args);
                                    CurlHttpsClient client(config.ca_file);
                                    const Json& lookup = json_member(args, "lookup_path");
                                    std::optional<std::filesystem::path> lookup_path;
                                    // Without a text lookup_path the optional stays empty and is
                                    // passed on so, while bulk_path and state_path are required.
                                    if (lookup.is_string()) lookup_path = lookup.get<std::string>();
                                    return CardDataUpdater(config, client)
                                        .update_bulk_data(required_arg(args, "bulk_path").get<std::string>(),
                                                          required_arg(args, "state_path").get<std::string>(),
                                                          lookup_path);
                                  }},
                             });

}  // namespace tovrin::dev
