// A stand-in terminal for the window tests: it owns one normal window and runs a fake agent process on
// a pseudo-terminal of its own, the way a terminal emulator runs a shell.
//
//   quillo-test-terminal NAME FOLDER
//
// The agent child is named NAME (its process name, as the process listing shows it) and works in
// FOLDER. Once the window is shown, the program prints "CHILD-PID /dev/pts/N" and a line feed. The
// terminal ends when its parent ends; the agent ends with the terminal.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <gdk/gdk.h>
#include <gtk/gtk.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quillo-test-terminal NAME FOLDER\n");
    return 2;
  }
  prctl(PR_SET_PDEATHSIG, SIGTERM);

  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 1;
  const char* device = ptsname(master);
  if (!device) return 1;

  // Forked before GTK starts, while this process still has one thread.
  pid_t agent = fork();
  if (agent < 0) return 1;
  if (agent == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setsid();
    int tty = open(device, O_RDWR); // the session's controlling terminal
    if (tty < 0) _exit(1);
    ioctl(tty, TIOCSCTTY, 0);
    dup2(tty, 0);
    dup2(tty, 1);
    dup2(tty, 2);
    if (chdir(argv[2]) != 0) _exit(1);
    prctl(PR_SET_NAME, argv[1]);
    for (;;) pause();
  }

  gtk_init(&argc, &argv);
  gdk_set_program_class("QuilloTestTerminal");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Quillo Test Terminal");
  gtk_window_set_default_size(GTK_WINDOW(window), 240, 120);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gdk_display_sync(gdk_display_get_default());

  std::printf("%d %s\n", static_cast<int>(agent), device);
  std::fflush(stdout);
  gtk_main();
  kill(agent, SIGKILL);
  return 0;
}
