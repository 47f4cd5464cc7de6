#pragma once

namespace tessary::host {

// Gives the system back the memory of what a program closed to the tray will not run again
// until its window opens: the read-only pages of the files it maps (the web engine's libraries,
// about 60 MB once its page was drawn, are the bulk) and the heap's free pages. They are read
// again from the page cache or the disk when needed; nothing the program holds is lost.
void release_resting_pages() noexcept;

}  // namespace tessary::host
