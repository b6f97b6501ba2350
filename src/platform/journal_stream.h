#pragma once
// Whether standard error is the systemd journal.
//
// A service started by systemd with its output going to the journal gets
// JOURNAL_STREAM = "<device>:<inode>" of that stream (decimal numbers, as
// fstat() gives them). The variable alone says nothing: a child started
// from the service with its standard error redirected inherits it, so the
// descriptor itself must be the stream the variable names.

namespace platform {

// `journalStream` is a JOURNAL_STREAM value (or null): true when it names
// the device and inode of the open descriptor `fd`.
bool isJournalStream(int fd, const char* journalStream) noexcept;

// Standard error (descriptor 2) against the JOURNAL_STREAM of this process.
bool stderrIsJournal() noexcept;

}  // namespace platform
