#pragma once
// The readers and writers of every drop-file format. Each reader fills the caller
// record from `caller.drop_file_path` and sets `drop_file_kind` first; each writer
// puts the record back into the same file at exit. Text formats are replaced
// atomically; a failure is a run-time error through the trap in force.

namespace kestrel {

void ReadPcboardSys();     // kind 1
void ReadUsersSys();       // kind 2, with PCBOARD.SYS beside it
void ReadPcboardDat();     // PCBOARD.DAT: finds the user file (the readers fetch the record)
void WritePcboardSys();
void WriteUsersSys();

void ReadDoorSys();        // kind 3
void WriteDoorSys();

void ReadCallinfoBbs();    // kind 4
void WriteCallinfoBbs();

void ReadDorinfoDef();     // kind 6
void WriteDorinfoDef();

void ReadSfdoorsDat();     // kind 7
void WriteSfdoorsDat();

void ReadUserinfoDat();    // kind 8 (start-up runs ReadDoorSys on the DOOR.SYS beside it first)
void WriteUserinfoDat();

void ReadGtuserBbs();      // kind 9, never written back

void ReadTribbsSys();      // kind 10
void WriteTribbsSys();

void ReadDoor32Sys();      // kind 11, never written back; names the link of COM port 1

// Forgets the binary records kept from start-up (tests).
void ResetPcboardBuffers();

}  // namespace kestrel
