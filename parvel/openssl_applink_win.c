/* OpenSSL application-link table: lets the library use this program's own C runtime for
   the FILE streams it is handed (the key file, standard output). Windows only. */
#include <openssl/applink.c>
