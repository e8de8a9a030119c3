/* Puts the payload section after every section the linker makes, so that
   vastel-pack can replace it (and the resource section before the base
   relocations) without moving code or data that the image refers to. */
SECTIONS
{
  .vpay BLOCK(__section_alignment__) : { KEEP (*(.vpay)) }
}
INSERT AFTER .reloc;
