// The members every package preview prints and takes back alike, deck
// build or debrief: the package id and hash, the member bytes, names and
// sizes, the privacy map and the upload flag.  The saves check the hash
// against the members themselves, so a preview edited by hand is refused
// there, not here.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "common/json.h"

namespace tovrin::dev {

template <typename PackagePreview>
void add_package_members_json(const PackagePreview& preview, Json& out) {
  out["package_id"] = preview.package_id;
  out["package_sha256"] = preview.package_sha256;
  out["files"] = preview.files;
  out["file_names"] = preview.file_names;
  out["file_sizes"] = preview.file_sizes;
  out["privacy"] = preview.privacy;
  out["automatic_upload"] = preview.automatic_upload;
}

// Throws Json::exception for a member of the wrong form.
template <typename PackagePreview>
void read_package_members_json(const Json& given, PackagePreview& preview) {
  preview.schema = given.at("schema").get<std::string>();
  preview.package_id = given.at("package_id").get<std::string>();
  preview.package_sha256 = given.at("package_sha256").get<std::string>();
  preview.files = given.at("files").get<std::map<std::string, std::string>>();
  preview.file_names = given.at("file_names").get<std::vector<std::string>>();
  preview.file_sizes = given.at("file_sizes").get<std::map<std::string, std::size_t>>();
  preview.privacy = given.at("privacy");
  preview.automatic_upload = given.at("automatic_upload").get<bool>();
}

}  // namespace tovrin::dev
