#pragma once
// A row of widgets that goes on in a new line where the width ends, each widget at its natural size, in
// the order they were added. GTK 3's FlowBox lines its children up in columns, which spreads a row of
// buttons of different widths apart; this keeps them together as a box would.
#include <vector>

#include <gtkmm.h>

class WrapBox : public Gtk::Container {
public:
  explicit WrapBox(int spacing);
  ~WrapBox() override;

protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
  void on_add(Gtk::Widget* child) override;
  void on_remove(Gtk::Widget* child) override;
  GType child_type_vfunc() const override;

private:
  // Each shown child's place within `width`, from the top-left corner; the height of all the lines.
  std::vector<std::pair<Gtk::Widget*, Gdk::Rectangle>> layout(int width, int& height) const;

  std::vector<Gtk::Widget*> children;
  int spacing;
};
