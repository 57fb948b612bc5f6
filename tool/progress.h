// How far the conversion is: figures after the progress line while
// standard output is a terminal and the run has taken more than a second.
#pragma once

// The conversion begins.
void progress_start();

// `count` more bytes of input were read.
void progress_note_read(long count);

// Takes away the figures of how far the conversion is, where they are
// shown (standard output a terminal, and the run longer than a second), so
// that the screen is as it would have been without them. Called at every
// end of a run before anything else is written to standard output.
void erase_progress();
