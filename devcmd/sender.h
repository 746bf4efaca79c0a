#pragma once

#include "request.h"

// Sends the request over the command socket and prints the reply as it
// comes. Every outcome, a socket failure included, exits with status 0.
int send_request(const Request* req);
