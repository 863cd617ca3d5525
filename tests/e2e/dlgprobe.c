/* Reads and drives the installer's live windows for the dialog tests, through the Win32 API.
 * TITLE names one of the installer's dialogs (a window with that caption holding control 1001 or
 * 1003); "box:TITLE" names a message box with that caption.
 *   dlgprobe list TITLE          waits for the window (10 s) and prints "caption\tTITLE", then
 *                                "ID\tTEXT" for each child, as UTF-8
 *   dlgprobe syscommand TITLE ID posts WM_SYSCOMMAND ID to that window
 *   dlgprobe gone TITLE          waits until no such window is left (10 s)
 *   dlgprobe hwnd TITLE          prints the X window id Wine gives that window
 *   dlgprobe place TITLE         prints the window's rectangle, the top of its client area and
 *                                the work area of the screen ("window\tL T R B", "client-top\tY",
 *                                "work\tL T R B"), and its owner's as "owner..." when it has one
 *   dlgprobe fits TITLE ID POINTS FACE
 *                                prints the width of control ID and the width its text needs
 *                                in the font FACE of POINTS points ("width\tW\tneeded\tN")
 *   dlgprobe uifont FACE         makes FACE the font of the system's own parts (captions, menus,
 *                                message boxes, status lines, icon titles), for good
 *   dlgprobe uiglyphs TEXT       prints, for the caption, menu and message fonts, the face the
 *                                system finds and how many characters of TEXT it has no glyph for
 *   dlgprobe hold PATH SECONDS   holds the file open without sharing, as a running game does;
 *                                prints "held" once it is open
 *   dlgprobe run TITLE [PART]    presses Start in that dialog and watches the run: prints each
 *                                new text of control 1001 as "progress\tTEXT" at once, and the
 *                                control that holds the keyboard focus once the run shows its
 *                                first text ("focus\tID"). With PART, it also moves the window,
 *                                asks for repaints and presses Exit once a text holding PART has
 *                                been seen ("exit\tpressed", then the text Exit left as
 *                                "after-exit\tTEXT", or "(ended)" when the run had already taken
 *                                the window with it), and ends with counts of what the dialog did meanwhile
 *                                (every look is a message the dialog must answer); without, it
 *                                watches the run to its end.
 */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void PrintUtf8(const wchar_t* text) {
  char buffer[4096];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL);
  if (n > 0) fwrite(buffer, 1, (size_t)(n - 1), stdout);
}

struct Search {
  const wchar_t* title;
  int box; /* a message box, not one of the installer's dialogs */
  HWND found;
};

static BOOL CALLBACK Match(HWND window, LPARAM argument) {
  struct Search* search = (struct Search*)argument;
  wchar_t caption[512];
  if (!IsWindowVisible(window) || GetWindowTextW(window, caption, 512) == 0 || wcscmp(caption, search->title) != 0)
    return TRUE;
  int dialog = GetDlgItem(window, 1001) != NULL || GetDlgItem(window, 1003) != NULL;
  if (dialog == search->box) return TRUE;
  search->found = window;
  return FALSE;
}

static HWND FindNow(const wchar_t* title) {
  struct Search search = {title, 0, NULL};
  if (wcsncmp(title, L"box:", 4) == 0) search.title = title + 4, search.box = 1;
  EnumWindows(Match, (LPARAM)&search);
  return search.found;
}

static HWND Find(const wchar_t* title, int waitMs) {
  for (int waited = 0;; waited += 100) {
    HWND window = FindNow(title);
    if (window != NULL) return window;
    if (waited >= waitMs) return NULL;
    Sleep(100);
  }
}

/* The id of the control that holds the keyboard focus in the thread of `window`; 0 for none. */
static int FocusedId(HWND window) {
  GUITHREADINFO info;
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, NULL), &info) || info.hwndFocus == NULL) return 0;
  return info.hwndFocus == window ? -1 : GetDlgCtrlID(info.hwndFocus);
}

static void PrintRect(const char* name, const RECT* r) {
  printf("%s\t%ld %ld %ld %ld\n", name, (long)r->left, (long)r->top, (long)r->right, (long)r->bottom);
}

static void PrintPlace(const char* prefix, HWND window) {
  char name[64];
  RECT r;
  POINT origin = {0, 0};
  GetWindowRect(window, &r);
  snprintf(name, sizeof name, "%swindow", prefix);
  PrintRect(name, &r);
  ClientToScreen(window, &origin);
  printf("%sclient-top\t%ld\n", prefix, (long)origin.y);
}

/* The fonts of the system's own parts, read or written whole. */
static int UiFont(const wchar_t* face) {
  NONCLIENTMETRICSW metrics;
  metrics.cbSize = sizeof metrics;
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return 1;
  LOGFONTW* fonts[] = {&metrics.lfCaptionFont, &metrics.lfSmCaptionFont, &metrics.lfMenuFont,
                       &metrics.lfStatusFont, &metrics.lfMessageFont};
  for (size_t i = 0; i < sizeof fonts / sizeof fonts[0]; ++i) {
    wcsncpy(fonts[i]->lfFaceName, face, LF_FACESIZE - 1);
    fonts[i]->lfFaceName[LF_FACESIZE - 1] = 0;
    fonts[i]->lfCharSet = DEFAULT_CHARSET;
  }
  if (!SystemParametersInfoW(SPI_SETNONCLIENTMETRICS, sizeof metrics, &metrics, SPIF_UPDATEINIFILE | SPIF_SENDCHANGE))
    return 1;
  LOGFONTW icon;
  if (SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof icon, &icon, 0)) {
    wcsncpy(icon.lfFaceName, face, LF_FACESIZE - 1);
    icon.lfCharSet = DEFAULT_CHARSET;
    SystemParametersInfoW(SPI_SETICONTITLELOGFONT, sizeof icon, &icon, SPIF_UPDATEINIFILE | SPIF_SENDCHANGE);
  }
  return 0;
}

static void PrintGlyphs(const char* name, const LOGFONTW* font, const wchar_t* text) {
  HDC dc = CreateCompatibleDC(NULL);
  HFONT handle = CreateFontIndirectW(font);
  HGDIOBJ before = SelectObject(dc, handle);
  wchar_t face[LF_FACESIZE];
  GetTextFaceW(dc, LF_FACESIZE, face);
  int length = (int)wcslen(text), missing = 0;
  WORD* glyphs = (WORD*)calloc((size_t)length + 1, sizeof(WORD));
  GetGlyphIndicesW(dc, text, length, glyphs, GGI_MARK_NONEXISTING_GLYPHS);
  for (int i = 0; i < length; ++i) missing += glyphs[i] == 0xFFFF;
  free(glyphs);
  SelectObject(dc, before);
  DeleteObject(handle);
  DeleteDC(dc);
  printf("%s\t", name);
  PrintUtf8(face);
  printf("\t%d\n", missing);
}

static int UiGlyphs(const wchar_t* text) {
  NONCLIENTMETRICSW metrics;
  metrics.cbSize = sizeof metrics;
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return 1;
  PrintGlyphs("caption", &metrics.lfCaptionFont, text);
  PrintGlyphs("menu", &metrics.lfMenuFont, text);
  PrintGlyphs("message", &metrics.lfMessageFont, text);
  return 0;
}

/* The width of control `id` and the width its text takes in the font `face` of `points`. */
static int Fits(HWND window, int id, int points, const wchar_t* face) {
  HWND control = GetDlgItem(window, id);
  if (control == NULL) return 1;
  wchar_t text[2048];
  GetWindowTextW(control, text, 2048);
  HDC dc = GetDC(control);
  HFONT font = CreateFontW(-MulDiv(points, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                           FALSE, DEFAULT_CHARSET, 0, 0, 0, 0, face);
  HGDIOBJ before = SelectObject(dc, font);
  SIZE size;
  GetTextExtentPoint32W(dc, text, (int)wcslen(text), &size);
  SelectObject(dc, before);
  DeleteObject(font);
  ReleaseDC(control, dc);
  RECT r;
  GetWindowRect(control, &r);
  printf("width\t%ld\tneeded\t%ld\n", (long)(r.right - r.left), (long)size.cx);
  return 0;
}

static BOOL CALLBACK PrintChild(HWND child, LPARAM parent) {
  if (GetParent(child) != (HWND)parent) return TRUE;
  wchar_t text[2048];
  GetWindowTextW(child, text, 2048);
  printf("%d\t", GetDlgCtrlID(child));
  PrintUtf8(text);
  printf("\n");
  return TRUE;
}

/* The text of a control, asked of the thread that owns it; 0 when it does not answer. */
static int AskText(HWND control, wchar_t* text, int size) {
  DWORD_PTR length = 0;
  text[0] = 0;
  return SendMessageTimeoutW(control, WM_GETTEXT, (WPARAM)size, (LPARAM)text, SMTO_ABORTIFHUNG, 5000, &length) != 0;
}

/* "LABEL\tTEXT" on one line: the text's line break becomes " | ". */
static void PrintText(const char* label, wchar_t* text) {
  for (wchar_t* c = text; *c != 0; ++c)
    if (*c == L'\r') *c = L' ';
    else if (*c == L'\n') *c = L'|';
  printf("%s\t", label);
  PrintUtf8(text);
  printf("\n");
}

static int Run(const wchar_t* title, const wchar_t* exitAt) {
  HWND window = Find(title, 10000);
  if (window == NULL) return 1;
  HWND message = GetDlgItem(window, 1001), start = GetDlgItem(window, IDOK), exitButton = GetDlgItem(window, IDCANCEL);
  wchar_t initial[2048], last[2048], text[2048];
  AskText(message, initial, 2048);
  wcscpy(last, initial);
  int progress = 0, answered = 0, unanswered = 0, startEnabled = 0, repainted = 0, stale = 0, exitPressed = 0;
  int moved = -1, focusTold = 0;
  RECT before;
  DWORD invalidatedAt = 0;
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)start);
  for (DWORD begun = GetTickCount(); IsWindow(window) && GetTickCount() - begun < 120000; Sleep(10)) {
    if (AskText(message, text, 2048)) {
      ++answered;
      if (wcscmp(text, last) != 0 && wcscmp(text, initial) != 0) {
        ++progress;
        wcscpy(last, text);
        if (!focusTold) printf("focus\t%d\n", FocusedId(window)), focusTold = 1;
        int exitNow = exitAt != NULL && !exitPressed && wcsstr(text, exitAt) != NULL;
        PrintText("progress", text);
        if (exitNow) {
          /* Sent, not posted: once it returns the dialog has handled Exit, so the text read at
             once is the one Exit left, unless the run ended first and took the window with it. */
          DWORD_PTR ignored = 0;
          SendMessageTimeoutW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)exitButton,
                              SMTO_ABORTIFHUNG, 5000, &ignored);
          exitPressed = 1;
          printf("exit\tpressed\n");
          if (AskText(message, text, 2048)) {
            wcscpy(last, text);
            PrintText("after-exit", text);
          } else if (IsWindow(message)) {
            ++unanswered;
            printf("after-exit\t(unanswered)\n");
          } else {
            printf("after-exit\t(ended)\n");
          }
        }
      }
    } else if (IsWindow(message)) {
      /* A control already destroyed as the dialog ends asks nothing of it. */
      ++unanswered;
      printf("unanswered-after\t%lu ms\n", (unsigned long)(GetTickCount() - begun));
    }
    /* A run watched to its end (for its pictures) is left alone. */
    if (exitAt != NULL && progress > 0 && !exitPressed) {
      if (IsWindowEnabled(start)) ++startEnabled;
      /* A repaint asked for must be done within two seconds. */
      if (invalidatedAt != 0) {
        if (!GetUpdateRect(window, NULL, FALSE)) ++repainted, invalidatedAt = 0;
        else if (GetTickCount() - invalidatedAt > 2000) ++stale, invalidatedAt = 0;
      } else {
        InvalidateRect(window, NULL, FALSE);
        invalidatedAt = GetTickCount() | 1;
      }
      if (moved < 0) {
        GetWindowRect(window, &before);
        SetWindowPos(window, NULL, before.left + 16, before.top + 16, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
        moved = 0;
      } else if (moved == 0) {
        RECT now;
        GetWindowRect(window, &now);
        moved = now.left == before.left + 16 && now.top == before.top + 16;
      }
    }
  }
  printf("answered\t%d\nunanswered\t%d\nstartEnabled\t%d\nrepainted\t%d\nstale\t%d\nmoved\t%d\nended\t%d\n",
         answered, unanswered, startEnabled, repainted, stale, moved, !IsWindow(window));
  return 0;
}

int wmain(int argc, wchar_t** argv) {
  /* Every line goes out at once: the tests act on them while the probe runs. */
  setvbuf(stdout, NULL, _IONBF, 0);
  if (argc < 3) return 2;
  if (wcscmp(argv[1], L"uifont") == 0) return UiFont(argv[2]);
  if (wcscmp(argv[1], L"uiglyphs") == 0) return UiGlyphs(argv[2]);
  if (wcscmp(argv[1], L"hold") == 0 && argc > 3) {
    HANDLE file = CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return 1;
    printf("held\n");
    fflush(stdout);
    Sleep((DWORD)_wtoi(argv[3]) * 1000);
    CloseHandle(file);
    return 0;
  }
  if (wcscmp(argv[1], L"run") == 0) return Run(argv[2], argc > 3 ? argv[3] : NULL);
  if (wcscmp(argv[1], L"gone") == 0) {
    for (int waited = 0; waited < 10000; waited += 100, Sleep(100))
      if (FindNow(argv[2]) == NULL) return 0;
    return 1;
  }
  HWND window = Find(argv[2], 10000);
  if (window == NULL) {
    fprintf(stderr, "no window\n");
    return 1;
  }
  if (wcscmp(argv[1], L"list") == 0) {
    wchar_t text[2048];
    GetWindowTextW(window, text, 2048);
    printf("caption\t");
    PrintUtf8(text);
    printf("\n");
    EnumChildWindows(window, PrintChild, (LPARAM)window);
    return 0;
  }
  if (wcscmp(argv[1], L"syscommand") == 0 && argc > 3) {
    PostMessageW(window, WM_SYSCOMMAND, (WPARAM)_wtoi(argv[3]), 0);
    return 0;
  }
  if (wcscmp(argv[1], L"place") == 0) {
    PrintPlace("", window);
    MONITORINFO monitor;
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
    PrintRect("work", &monitor.rcWork);
    HWND owner = GetWindow(window, GW_OWNER);
    if (owner != NULL) PrintPlace("owner", owner);
    return 0;
  }
  if (wcscmp(argv[1], L"fits") == 0 && argc > 5) return Fits(window, _wtoi(argv[3]), _wtoi(argv[4]), argv[5]);
  if (wcscmp(argv[1], L"hwnd") == 0) {
    HANDLE x = GetPropW(window, L"__wine_x11_whole_window");
    printf("%lu\n", (unsigned long)(ULONG_PTR)x);
    return 0;
  }
  return 2;
}
