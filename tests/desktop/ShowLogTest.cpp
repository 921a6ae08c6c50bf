// "Show Log" asks the file manager on the session bus to select the log file in its folder.
#include <gio/gio.h>

#include "PetFixture.h"
#include "core/Globals.h"
#include "core/Log.h"
#include "settings/Support.h"
#include "support/Patience.h"

namespace {

// A file manager's ShowItems on the test's private bus, noting the items it is asked to show.
class FakeFileManager {
public:
  // Registers the object first and then asks for the name, so a caller that sees the name already
  // finds ShowItems behind it; the name arrives asynchronously and sets named.
  FakeFileManager() {
    static const char* xml = R"(<node><interface name="org.freedesktop.FileManager1">
      <method name="ShowItems"><arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startupId" direction="in"/></method></interface></node>)";
    info = g_dbus_node_info_new_for_xml(xml, nullptr);
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    static const GDBusInterfaceVTable table{
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer self) {
          GVariant* list = g_variant_get_child_value(parameters, 0);
          gsize n = 0;
          // The strings stay owned by the variant, so only the array that holds them is freed with
          // g_free.
          const gchar** uris = g_variant_get_strv(list, &n);
          for (gsize i = 0; i < n; ++i)
            static_cast<FakeFileManager*>(self)->shown.emplace_back(uris[i]);
          g_free(uris);
          g_variant_unref(list);
          // A null value sends an empty reply, as ShowItems has no out arguments.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    object = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0],
                                               &table, this, nullptr, nullptr);
    name = g_bus_own_name_on_connection(
        bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<FakeFileManager*>(self)->named = true;
        },
        nullptr, this, nullptr);
  }
  // Lets go of the name before the object and the connection, in reverse of the order they were
  // set up.
  ~FakeFileManager() {
    g_bus_unown_name(name);
    g_dbus_connection_unregister_object(bus, object);
    g_object_unref(bus);
    g_dbus_node_info_unref(info);
  }
  // Copying is deleted because this object's address is the user data of both callbacks.
  FakeFileManager(const FakeFileManager&) = delete;
  FakeFileManager& operator=(const FakeFileManager&) = delete;

  std::vector<std::string> shown;
  bool named = false; // the bus has given it the file manager's name

private:
  GDBusNodeInfo* info;
  GDBusConnection* bus;
  guint object = 0, name = 0;
};

} // namespace

using ShowLog = PetFixture;

TEST_F(ShowLog, TheFileManagerSelectsTheLogFile) {
  // Writes a line so the log file exists before it is shown.
  log("[settings] a line so the log exists");
  FakeFileManager files;
  // Showing before the bus hands over the name would reach no file manager.
  ASSERT_TRUE(runMainLoopUntil([&] { return files.named; }, PATIENCE));
  Support::showLog();
  // The main loop has to run for the incoming ShowItems to reach the handler.
  ASSERT_TRUE(runMainLoopUntil([&] { return !files.shown.empty(); }, PATIENCE));
  GFile* file = g_file_new_for_path((DATA_DIR / "app.log").c_str());
  gchar* uri = g_file_get_uri(file);
  // Exactly one item is expected: the file URI of the log.
  EXPECT_EQ(files.shown, std::vector<std::string>{uri});
  g_free(uri);
  g_object_unref(file);
}
