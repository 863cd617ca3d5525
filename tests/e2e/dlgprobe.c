/* Reads and drives the installer's live windows for the dialog tests, through the Win32 API.
 *   dlgprobe list TITLE          waits for a top-level window titled TITLE (10 s) and prints
 *                                "caption\tTITLE", then "ID\tTEXT" for each child, as UTF-8
 *   dlgprobe syscommand TITLE ID posts WM_SYSCOMMAND ID to that window
 *   dlgprobe gone TITLE          waits until no window has that title (10 s)
 *   dlgprobe hwnd TITLE          prints the X window id Wine gives that window
 *   dlgprobe hold PATH SECONDS   holds the file open without sharing, as a running game does;
 *                                prints "held" once it is open
 *   dlgprobe run TITLE           presses Start in that dialog and watches the run: prints each
 *                                new text of control 1001 as "progress\tTEXT", presses Exit once
 *                                three have been seen, and ends with counts of what the dialog
 *                                did meanwhile (every look is a message the dialog must answer)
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

static HWND Find(const wchar_t* title, int waitMs) {
  for (int waited = 0;; waited += 100) {
    HWND window = FindWindowW(NULL, title);
    if (window != NULL && IsWindowVisible(window)) return window;
    if (waited >= waitMs) return NULL;
    Sleep(100);
  }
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

static int Run(const wchar_t* title) {
  HWND window = Find(title, 10000);
  if (window == NULL) return 1;
  HWND message = GetDlgItem(window, 1001), start = GetDlgItem(window, IDOK), exitButton = GetDlgItem(window, IDCANCEL);
  wchar_t initial[2048], last[2048], text[2048];
  AskText(message, initial, 2048);
  wcscpy(last, initial);
  int progress = 0, answered = 0, unanswered = 0, startEnabled = 0, repainted = 0, stale = 0, exitPressed = 0;
  int moved = -1;
  RECT before;
  DWORD invalidatedAt = 0;
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)start);
  for (DWORD begun = GetTickCount(); IsWindow(window) && GetTickCount() - begun < 120000; Sleep(10)) {
    if (AskText(message, text, 2048)) {
      ++answered;
      if (wcscmp(text, last) != 0 && wcscmp(text, initial) != 0) {
        ++progress;
        wcscpy(last, text);
        /* One line per text: its line break becomes " | ". */
        for (wchar_t* c = text; *c != 0; ++c)
          if (*c == L'\r') *c = L' ';
          else if (*c == L'\n') *c = L'|';
        printf("progress\t");
        PrintUtf8(text);
        printf("\n");
      }
    } else if (IsWindow(message)) {
      /* A control already destroyed as the dialog ends asks nothing of it. */
      ++unanswered;
      printf("unanswered-after\t%lu ms\n", (unsigned long)(GetTickCount() - begun));
    }
    if (progress > 0 && !exitPressed) {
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
    if (progress >= 3 && !exitPressed) {
      PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)exitButton);
      exitPressed = 1;
      printf("exit\tpressed\n");
    }
  }
  printf("answered\t%d\nunanswered\t%d\nstartEnabled\t%d\nrepainted\t%d\nstale\t%d\nmoved\t%d\nended\t%d\n",
         answered, unanswered, startEnabled, repainted, stale, moved, !IsWindow(window));
  return 0;
}

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  if (wcscmp(argv[1], L"hold") == 0 && argc > 3) {
    HANDLE file = CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return 1;
    printf("held\n");
    fflush(stdout);
    Sleep((DWORD)_wtoi(argv[3]) * 1000);
    CloseHandle(file);
    return 0;
  }
  if (wcscmp(argv[1], L"run") == 0) return Run(argv[2]);
  if (wcscmp(argv[1], L"gone") == 0) {
    for (int waited = 0; waited < 10000; waited += 100, Sleep(100))
      if (FindWindowW(NULL, argv[2]) == NULL) return 0;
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
  if (wcscmp(argv[1], L"hwnd") == 0) {
    HANDLE x = GetPropW(window, L"__wine_x11_whole_window");
    printf("%lu\n", (unsigned long)(ULONG_PTR)x);
    return 0;
  }
  return 2;
}
