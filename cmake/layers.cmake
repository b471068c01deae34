# The layers of the program and what each may include. One static library per folder of
# src/; a folder's files see only the folders listed for it, so an include against these
# rules does not build. tests/ and bench/ see everything, like app/.
#
# The same lists drive two guards:
# - each library compiles against an include root of its own (a folder of links to the
#   folders it may include, nothing else), so "tools/git.hpp" is simply not found from
#   src/account/;
# - check_layers.cmake reads every include in src/, shell/ and app/ before anything
#   compiles and refuses the forms the include root cannot see ("../x.hpp", an include
#   without its folder, a GTK or WebKit header in src/).
set(LUMIVANE_SRC_LAYERS core runtime tools account services claude commands)
set(LUMIVANE_LAYER_core core)
set(LUMIVANE_LAYER_runtime core runtime)
set(LUMIVANE_LAYER_tools core runtime tools)
set(LUMIVANE_LAYER_account core runtime account)
set(LUMIVANE_LAYER_services core runtime services)
set(LUMIVANE_LAYER_claude core runtime account claude)
set(LUMIVANE_LAYER_commands ${LUMIVANE_SRC_LAYERS})
set(LUMIVANE_LAYER_shell core runtime shell)
set(LUMIVANE_LAYER_app ${LUMIVANE_SRC_LAYERS} shell app)
set(LUMIVANE_LAYER_everything ${LUMIVANE_SRC_LAYERS} shell app)
