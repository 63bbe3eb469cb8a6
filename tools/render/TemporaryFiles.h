#pragma once

/** The files a render is writing before it renames them to their final names. An
    interrupted run (SIGINT, SIGTERM, SIGHUP) deletes them in its signal handler and ends
    with the signal's usual status, so no half-written file is left behind. */
namespace TemporaryFiles
{
    /** Installs the handlers, and turns writes past the file size limit into errors
        rather than a SIGXFSZ; call once, before any thread starts. */
    void installSignalHandlers();

    /** Remembers a path for the handler; returns a slot to forget it by, or -1 when all
        slots are taken (the file is then still deleted on every ordinary failure). */
    int remember (const char* path) noexcept;

    void forget (int slot) noexcept;
} // namespace TemporaryFiles
