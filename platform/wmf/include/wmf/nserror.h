// The Windows Media runtime's result codes (facility 13) that this runtime
// gives, with what each means here.
#pragma once

#include "com/types.h"

// A server could not be reached: no such host, refused, or no answer in time.
#define NS_E_SERVER_NOT_FOUND OCOM_HR(0xC00D0035u)
// The connection broke, or the server went silent for the network time-out.
#define NS_E_NET_READ OCOM_HR(0xC00D0011u)
#define NS_E_TIMEOUT OCOM_HR(0xC00D000Eu)
// The server answered, but not with an ASF stream (or a damaged one).
#define NS_E_INVALID_DATA OCOM_HR(0xC00D002Fu)
#define NS_E_INVALID_STREAM OCOM_HR(0xC00D002Eu)
// The address's protocol is not one the reader speaks.
#define NS_E_UNKNOWN_PROTOCOL OCOM_HR(0xC00D0036u)
#define NS_E_INVALID_NAME OCOM_HR(0xC00D0038u)
// The server does not have the stream (HTTP 404).
#define NS_E_FILE_NOT_FOUND OCOM_HR(0xC00D001Au)
// The server refused the login, or none was given.
#define NS_E_ACCESS_DENIED OCOM_HR(0xC00D002Du)
// A call made in a state that does not allow it.
#define NS_E_INVALID_REQUEST OCOM_HR(0xC00D002Bu)
// The network sink's port is taken or its address is not valid.
#define NS_E_PORT_IN_USE OCOM_HR(0xC00D0BBCu)
#define NS_E_INVALID_ADDRESS OCOM_HR(0xC00D0BBDu)
// No decoder for the stream's audio.
#define NS_E_NO_CODEC OCOM_HR(0xC00D0040u)

#define ASF_E_NOTFOUND OCOM_HR(0xC00D07F0u)
#define ASF_E_BUFFERTOOSMALL OCOM_HR(0xC00D07F1u)
