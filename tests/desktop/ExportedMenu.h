#pragma once
// The status menu as a panel reads it over the session bus (com.canonical.dbusmenu's GetLayout): each
// item with its id, what it shows and its children.
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>

struct Exported {
  int id = -1;
  std::string label;
  std::string toggleType; // "checkmark", "radio", or empty for an item that is no toggle
  int toggleState = -1;   // 1 on, 0 off
  std::string icon;       // the PNG data of its "icon-data"
  std::vector<Exported> children;

  // The first item, depth first, whose label starts with `text`.
  const Exported* find(const std::string& text) const {
    if (label.starts_with(text)) return this;
    for (auto& child : children)
      if (auto* found = child.find(text)) return found;
    return nullptr;
  }

  // One item of a GetLayout answer, "(ia{sv}av)", with its children.
  static Exported read(GVariant* item) {
    Exported out;
    g_variant_get_child(item, 0, "i", &out.id);
    GVariant* props = g_variant_get_child_value(item, 1);
    const char* text = nullptr;
    if (g_variant_lookup(props, "label", "&s", &text) && text) out.label = text;
    if (g_variant_lookup(props, "toggle-type", "&s", &text) && text) out.toggleType = text;
    g_variant_lookup(props, "toggle-state", "i", &out.toggleState);
    if (GVariant* icon = g_variant_lookup_value(props, "icon-data", G_VARIANT_TYPE("ay"))) {
      gsize size = 0;
      auto* data = static_cast<const char*>(g_variant_get_fixed_array(icon, &size, 1));
      out.icon.assign(data, size);
      g_variant_unref(icon);
    }
    g_variant_unref(props);
    GVariant* children = g_variant_get_child_value(item, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      out.children.push_back(read(child));
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    return out;
  }

  // The whole menu from a GetLayout answer, "(u(ia{sv}av))"; none for no answer. Takes the answer.
  static std::optional<Exported> fromLayout(GVariant* reply) {
    if (!reply) return std::nullopt;
    GVariant* root = g_variant_get_child_value(reply, 1);
    Exported menu = read(root);
    g_variant_unref(root);
    g_variant_unref(reply);
    return menu;
  }

  // GetLayout's arguments for the whole menu with every property.
  static GVariant* wholeLayout() {
    const char* all[] = {nullptr};
    return g_variant_new("(ii^as)", 0, -1, all);
  }
};
