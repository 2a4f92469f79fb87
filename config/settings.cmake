# Compiled-in settings of ORNAVE desktop. This is the one place where they are
# written; config/settings.h.in turns them into constants. Release builds use the
# defaults below; test builds override the service origins with loopback ones.

set(ORNAVE_APP_IDENTIFIER "com.brastmoor.tidewrendesktop" CACHE STRING "Application identifier (single instance, credential store, config folder)")
set(ORNAVE_PRODUCT_NAME "ORNAVE" CACHE STRING "Product name and initial window title")
# Application version: frontend/package.json's, unless a build names another.
if(NOT DEFINED ORNAVE_VERSION)
  set(ORNAVE_VERSION "${PROJECT_VERSION}")
endif()

# ServiceEndpoints
set(ORNAVE_SERVICE_BASE_URL "https://api.ornave.app" CACHE STRING "The service's HTTPS origin, no trailing slash")
set(ORNAVE_WORKER_ORIGIN "https://worker.ornave.app" CACHE STRING "The worker's HTTPS origin (the page derives wss from it)")
set(ORNAVE_UPDATE_MANIFEST_URL "https://download.ornave.app/desktop/portable-latest.json" CACHE STRING "Update manifest address")

# Browser sign-in (OAuth 2 with PKCE)
set(ORNAVE_OAUTH_AUTHORIZE_URL "https://accounts.google.com/o/oauth2/v2/auth" CACHE STRING "Authorisation endpoint of the sign-in provider")
set(ORNAVE_OAUTH_CLIENT_ID "ornave-desktop.apps.googleusercontent.com" CACHE STRING "OAuth client id of the desktop app")

# Hosts that open_external may open in the default browser, besides the host of
# ORNAVE_SERVICE_BASE_URL (always the first entry). Each admits itself and every
# host below it. Exact, lower-case domain names: Google, GitHub, Slack, Notion,
# Airtable, Microsoft, Salesforce, Atlassian.
set(ORNAVE_EXTERNAL_HOSTS
  "google.com"
  "github.com"
  "slack.com"
  "notion.com"
  "airtable.com"
  "microsoft.com"
  "salesforce.com"
  "atlassian.com"
  CACHE STRING "Allow-listed external hosts (eight entries)")

# minisign public key (the base64 line of the .pub file, 56 characters) that
# update packages are signed with. No default: only the holder of the secret
# key may set it (-DORNAVE_UPDATE_PUBLIC_KEY=RW...). A build without it checks
# for updates but refuses to install them.
#
# Older trees compiled in a third party's published key; a build folder
# configured then still holds it in its cache.
if(ORNAVE_UPDATE_PUBLIC_KEY STREQUAL "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3")
  message(WARNING "Dropping the third-party update key from the CMake cache: updates are not installed until ORNAVE_UPDATE_PUBLIC_KEY is set")
  unset(ORNAVE_UPDATE_PUBLIC_KEY CACHE)
endif()
set(ORNAVE_UPDATE_PUBLIC_KEY "" CACHE STRING "minisign public key of update packages (empty: updates are not installed)")

# Test builds only: a CA bundle that the HTTP clients trust in place of the
# system's, and permission to take the service origins from the environment.
set(ORNAVE_TEST_CA_FILE "" CACHE STRING "CA bundle for test builds (empty in release builds)")
option(ORNAVE_TEST_HOOKS "Allow test overrides of the service origins (never in release builds)" OFF)
