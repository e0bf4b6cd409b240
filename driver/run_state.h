// The state of one run of the program, made at the top of the program and
// passed by reference to every step that changes it. The failure path
// reaches it through the one pointer registered with dos::set_exit_action
// (see run_end.h); nothing in driver/ keeps a state of its own.
#pragma once

#include <cstddef>

#include "driver/run_files.h"
#include "driver/run_record.h"
#include "platform/dos.h"
#include "platform/dosbox_config.h"

// Where a run is, as far as its files on the disk go.
enum class run_phase {
    checking,   // nothing of this run's own is on the disk: nothing to do
    finishing,  // finishing a stopped, committed run: the next run goes on
    journaled,  // the journal stands: the run is undone
    committed,  // the run's record is committed: the next run finishes the run
    replaced,   // the diary is the new one: the next run deletes what is left
};

// What a run shows at its end, after its last message.
enum class end_show {
    pause_and_notice,  // the two seconds' pause and the credit notice
    nothing,           // -q: neither
};

// How far the making of the journal and the run's record got (step 1).
enum class journal_progress {
    none,        // neither is there
    journal,     // this process created the journal
    and_record,  // and then the run's record
};

// Drives A: and C: as --dosbox took them from a DOSBox configuration file.
struct drive_sources {
    bool taken = false;  // --dosbox was given and its file read
    dos::dosbox_mounts mounts;
    std::string why;     // why that file: the one given, or which default
};

struct run_state {
    run_phase phase = run_phase::checking;
    end_show end = end_show::pause_and_notice;
    drive_sources drives;
    bool floppy_lost = false;  // --floppy-lost: a stopped run waiting for its floppy is given up

    // What the run log gets of a run that reached its checks: how many
    // months it archived, and its first error's line.
    bool logged = false;   // the run reached its checks: its end is logged
    int months = 0;
    char error_line[240] = "";

    // The journal's owner: the diary's file whose run this is, the
    // permission bits of the files the run creates, and that file as the
    // run opened it (which the record names from its first version on).
    char diary[diary_path_size] = "";
    dos::file_mode new_files = dos::default_file_mode;
    dos::file_id read;

    // Made by step 1: the run's record, and the journal's next record.
    journal_progress made = journal_progress::none;
    run_record record;
    long next_seq = 1;
};
