# Shared shell helpers for running the Windows programs under Wine.
# Source it: . scripts/lib/wine.sh
#
# The shipped programs are 32-bit (build/win32) and run under the 32-bit Wine,
# which needs i386 programs to run: natively, or through the emulator inside
# the namespace of scripts/lib/i386.sh. Where neither is the case, the
# helpers fall back to the same sources built for x86_64 (build/win64) and
# wine64; scripts/test and scripts/demo always run the 32-bit programs.

QV_ROOT=${QV_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

# Prints "win32" when 32-bit Windows programs run here, else "win64";
# QV_WIN_FLAVOUR chooses instead.
qv_win_flavour() {
  if [ -z "${QV_WIN_FLAVOUR:-}" ]; then
    if /usr/lib/wine/wine --version >/dev/null 2>&1; then
      QV_WIN_FLAVOUR=win32
    else
      QV_WIN_FLAVOUR=win64
    fi
  fi
  echo "$QV_WIN_FLAVOUR"
}

# The build folder whose .exe files the tests run.
qv_win_build_dir() { echo "$QV_ROOT/build/$(qv_win_flavour)"; }

# The Wine loader for that flavour.
qv_wine_loader() {
  if [ "$(qv_win_flavour)" = win32 ]; then echo /usr/lib/wine/wine; else echo /usr/lib/wine/wine64; fi
}

# Runs a Windows program in the current WINEPREFIX.
qv_wine() { "$(qv_wine_loader)" "$@"; }

# Makes the template prefix once (about 20 s); later calls return at once.
qv_wine_template() {
  local tpl="$QV_ROOT/build/wine/template-$(qv_win_flavour)"
  if [ ! -f "$tpl/.ready" ]; then
    rm -rf "$tpl"
    mkdir -p "$(dirname "$tpl")"
    local arch=win64
    [ "$(qv_win_flavour)" = win32 ] && arch=win32
    WINEPREFIX="$tpl" WINEARCH=$arch "$(qv_wine_loader)" wineboot -i >/dev/null 2>&1 || true
    WINEPREFIX="$tpl" /usr/lib/wine/wineserver -w || true
    # Wine's own Tahoma and Marlett (package fonts-wine) are not on Wine's
    # font path here; in the prefix's font folder the windows get them.
    cp /usr/share/wine/fonts/{tahoma,tahomabd,marlett}.ttf "$tpl/drive_c/windows/Fonts/" 2>/dev/null || true
    # A prefix cut short (a full disk, an emulator that would not start) is
    # not kept as the template: every prefix copied from it would fail.
    if [ ! -s "$tpl/system.reg" ] || [ ! -s "$tpl/drive_c/windows/system32/kernel32.dll" ]; then
      echo "wine: could not make a prefix in $tpl (wineboot did not finish; is the disk full?)" >&2
      rm -rf "$tpl"
      return 1
    fi
    touch "$tpl/.ready"
  fi
  echo "$tpl"
}

# Makes a fresh prefix at $1 from the template and exports WINEPREFIX.
qv_wine_prefix() {
  local dir=$1 tpl
  tpl=$(qv_wine_template) || return 1
  rm -rf "$dir"
  mkdir -p "$(dirname "$dir")"
  cp -a "$tpl" "$dir"
  rm -f "$dir/.ready"
  export WINEPREFIX="$dir"
  qv_wine_serve
}

# Keeps the current prefix's wineserver, and with it Wine's own services,
# running until qv_wine_kill (or a minute without programs). Without it the
# server ends with the last program, and each later start brings the services
# up again: seconds of work, several times more under the emulator. The
# services are started here, with no terminal or pipe of the caller's: a
# service started by a program whose output is read (ctest, $(...)) would
# keep that output open, and the reader waiting, for as long as it runs.
qv_wine_serve() {
  /usr/lib/wine/wineserver -p60 >/dev/null 2>&1 || true
  qv_wine wineboot </dev/null >/dev/null 2>&1 || true
}

# Gives the current prefix a virtual desktop of size WxH, which draws title
# bars without a window manager. Ends the prefix's processes: the desktop is
# taken when its first program starts.
qv_wine_desktop() {
  qv_wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
  qv_wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d "$1" /f >/dev/null 2>&1
  qv_wine_kill
  qv_wine_serve
}

# Sets the display scale of the current prefix to DPI pixels per inch (96 is
# 100 %, 144 is 150 %). Wine reads it from either of two LogPixels values,
# when its server starts: the prefix's processes end.
qv_wine_dpi() {
  qv_wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  qv_wine reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' \
    /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  qv_wine_kill
  /usr/lib/wine/wineserver -w 2>/dev/null || true
  qv_wine_serve
}

# Ends every Wine process of the current prefix.
qv_wine_kill() { /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true; }

# Polish regional settings for the programs started from this shell: Wine
# takes the ANSI code page from the locale a process starts in (the
# registry's setting is rewritten at start), and Polish gives 1250. The
# locale is compiled into the build tree from the system's locale sources,
# once, beside and then into place, as tests running at the same time may
# ask for it together. The shell itself cannot take the locale from LOCPATH
# and works on bytes, which is all it needs.
qv_polish_locale() {
  local loc=$QV_ROOT/build/locale
  if [ ! -f "$loc/pl_PL.UTF-8/LC_CTYPE" ]; then
    mkdir -p "$loc"
    local tmp
    tmp=$(mktemp -d "$loc/.new.XXXXXX")
    localedef -i pl_PL -f UTF-8 "$tmp/pl_PL.UTF-8" >/dev/null 2>&1 || true
    mv -T "$tmp/pl_PL.UTF-8" "$loc/pl_PL.UTF-8" 2>/dev/null || true
    rm -rf "$tmp"
    [ -f "$loc/pl_PL.UTF-8/LC_CTYPE" ] || {
      echo "wine: cannot build the pl_PL.UTF-8 locale (package locales)" >&2
      return 1
    }
  fi
  export LOCPATH=$loc
  { export LC_ALL=pl_PL.UTF-8; } 2>/dev/null
}

# Starts a private X server unless one is already usable; exports DISPLAY.
# The server picks a free display number itself (-displayfd), so that
# several tests may start theirs at the same time.
qv_xvfb_start() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then return 0; fi
  local out n=""
  out=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$out" >/dev/null 2>&1 &
  QV_XVFB_PID=$!
  for _ in $(seq 100); do
    n=$(tr -dc 0-9 <"$out")
    [ -n "$n" ] && break
    sleep 0.1
  done
  rm -f "$out"
  [ -n "$n" ] || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$n"
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "Xvfb did not start" >&2
  return 1
}

qv_xvfb_stop() {
  if [ -n "${QV_XVFB_PID:-}" ]; then kill "$QV_XVFB_PID" 2>/dev/null || true; QV_XVFB_PID=; fi
}

# Saves a screenshot of the whole X screen as PNG.
qv_screenshot() { xwd -root -silent | convert xwd:- "$1"; }
