/* Added to the linker's default script for the 32-bit DLL: its DWARF unwind
   tables (.eh_frame) are dropped. The plug-in throws nothing and calls back
   into nothing, so no unwinder ever walks its frames; without the start files
   that would register the tables, nothing refers to them. */
SECTIONS
{
    /DISCARD/ : { *(.eh_frame*) }
}
INSERT BEFORE .eh_frame;
