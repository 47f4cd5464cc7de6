#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/failure.hpp"
#include "core/sync/model/resource_node.hpp"

namespace tessary::sync {

// The kinds of local file-system failures the engine tells apart.
enum class FileSystemErrorKind { notPermittedOperation, illegalCharacter, accessDenied, notFound, unknown };

// Used as the message when the cause has no text of its own.
std::string_view defaultMessage(FileSystemErrorKind kind) noexcept;

// The error number N of a failure text that carries "os error N" (the whole number: "os error
// 22" is 22, never 2).
std::optional<int> osErrorNumber(std::string_view text) noexcept;

// FileSystemError {resource, callee}; an empty message takes the kind's default.
FileSystemError fileSystemError(FileSystemErrorKind kind, std::string message,
                                const ResourceNode& resource, std::string callee);

// Creating an item: 123 (Windows) or 84 (EILSEQ) -> illegalCharacter, 2 -> notFound, any other
// os error -> unknown, each with its kind as callee. Nothing for a text without an os error.
std::optional<FileSystemError> classifyCreateFailure(std::string_view text, const ResourceNode& resource);

// Removing or renaming an item: 1 -> notPermittedOperation, 5 (Windows) or 13 (EACCES) ->
// accessDenied, with `callee`; any other os error -> unknown with callee "unknown". Nothing for
// a text without an os error.
std::optional<FileSystemError> classifyChangeFailure(std::string_view text, const ResourceNode& resource,
                                                     const std::string& callee);

}  // namespace tessary::sync
