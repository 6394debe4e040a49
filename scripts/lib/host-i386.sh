# Sourced: whether this machine can run 32-bit x86 Linux programs, which
# wine32 (and so every 32-bit Windows program under wine) needs. Some
# kernels and virtual machines have IA-32 emulation switched off; there an
# installed wine32 would also break the `wine` command for 64-bit programs,
# since Debian's wrapper prefers the 32-bit loader.
#
#   host_runs_i386      true when a 32-bit x86 program runs here
#   wine_runs_win32     true when wine here can start 32-bit Windows programs

host_runs_i386() {
  local probe status=0
  probe=$(mktemp)
  # A minimal static 32-bit ELF program that only calls exit(0): ELF header,
  # one loadable segment, then mov eax,1; xor ebx,ebx; int 0x80.
  printf '%b' \
    '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00' \
    '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00' \
    '\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00' \
    '\x00\x00\x00\x00' \
    '\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08' \
    '\x5d\x00\x00\x00\x5d\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00' \
    '\xb8\x01\x00\x00\x00\x31\xdb\xcd\x80' >"$probe"
  chmod +x "$probe"
  "$probe" 2>/dev/null || status=$?
  rm -f "$probe"
  return $status
}

wine_runs_win32() {
  host_runs_i386 && [ -x /usr/lib/wine/wine ]
}
