/*
 * Turns two page calls into upload requests and returns what the request functions return. Both
 * run on the worker pool, since they deal with files and the network.
 */
#include "core/commands/platform_commands.hpp"

#include <map>

#include "core/platform/request.hpp"

namespace tessary::commands {

namespace {

using nlohmann::ordered_json;

// The map is walked in name order, so the order in which the page listed the headers is lost.
platform::HttpHeaders header_list(const std::map<std::string, std::string>& headers) {
  return platform::HttpHeaders(headers.begin(), headers.end());
}

}  // namespace

void add_platform_commands(CommandTable& table) {
  table.add("upload_box_resource", RunsOn::runtime, [](const Arguments& args, CommandContext&) {
    // The fields are filled by position, and swapped strings would still compile, so this order
    // must follow the struct's declaration.
    platform::request::UploadBoxResource upload{
        args.get<std::string>("url"),      args.get<std::string>("filepath"),
        args.get<std::string>("filename"), args.get<std::string>("sphereid"),
        args.get<std::string>("parentid"),
        header_list(args.get<std::map<std::string, std::string>>("headers"))};
    return platform::request::upload_box_resource(upload);
  });
  table.add("create_box_resource_version", RunsOn::runtime, [](const Arguments& args, CommandContext&) {
    // Here too position decides: minor comes before major.
    platform::request::CreateBoxResourceVersion version{
        args.get<std::string>("url"),   args.get<std::string>("filepath"),
        args.get<std::string>("filename"), args.get<std::string>("minor"),
        args.get<std::string>("major"),
        header_list(args.get<std::map<std::string, std::string>>("headers"))};
    return platform::request::create_box_resource_version(version);
  });
}

}  // namespace tessary::commands
