// The digits typed: a complete code queues songs, stops or is refused.
#pragma once

#include <string>

void AddFigure(const std::string& Fig);
