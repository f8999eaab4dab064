// Saving an export (templates JSON, tag-insights CSV) where the user chooses in the native save
// dialog. The page hands over only the contents, a suggested name and the kind; the path comes
// from the dialog alone, and the written file always ends in the kind's extension.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "host/shell_api.h"
#include "models/enums.h"

namespace qn {

// "json" or "csv": the one extension a file of the kind may have.
const char* export_extension(ExportFileKind kind);
// "JSON" or "CSV": the name of the dialog's one filter.
const char* export_filter_name(ExportFileKind kind);

// The suggested name cut down to a bare file name that ends in an extension: the part after
// the last "/" or "\", without control characters and " * : < > ? |, trimmed, without leading
// dots; "export.<ext>" when nothing is left; ".<ext>" appended unless the name already ends in
// it (ASCII case ignored).
std::string sanitize_suggested_name(std::string_view suggested, ExportFileKind kind);

// The chosen path with the kind's extension: kept when its file name ends in it (any ASCII
// case), appended when the file name has none (a leading dot is no extension). InvalidPath
// "export must be a .<ext> file, not .<other>" for another extension, "export target is a
// folder" when the result is an existing folder.
Result<std::filesystem::path> resolve_export_target(const std::filesystem::path& picked,
                                                    ExportFileKind kind);

// The dialog's answer as a local path: an absolute path as it is, a file: URL on this host
// (empty or "localhost") as its decoded path. InvalidPath for anything else.
Result<std::filesystem::path> local_path_from_dialog(std::string_view location);

// Writes the bytes to a fresh file beside the target and renames it into place, so a failed
// write leaves the file it was replacing untouched and, unless removing it fails as well, no
// partial file behind. An existing
// file keeps its permission bits; a link is followed to the file it names.
Status write_file_replacing(const std::filesystem::path& requested, std::string_view contents);
// Steps of it a test may fail: the write of the contents and the rename into place.
inline constexpr std::string_view EXPORT_WRITE_POINT = "export_file.write";
inline constexpr std::string_view EXPORT_RENAME_POINT = "export_file.rename";
// Removing the temporary file of a write that failed.
inline constexpr std::string_view EXPORT_UNDO_POINT = "export_file.undo";

// Opens the save dialog (blocking until the user answers), writes the contents to the chosen
// file and answers its path, or none when the dialog was cancelled. When adding the extension
// lands on an existing file, which the dialog's overwrite question never saw, the dialog opens
// again on that file (its folder and name) before anything is written.
Result<std::optional<std::string>> save_export_file(const Shell& shell, ExportFileKind kind,
                                                    const std::string& suggested_name,
                                                    const std::string& contents);

}  // namespace qn
