/*
 * Records the requests answered with "try later" while a service is silent, and turns them into
 * one supervisor notice; AddRequest builds up the state during a run, and NoticeText reads it at
 * the end.
 */
#include "workflow/silent_service.h"

namespace brevora {

void SilentService::AddRequest(std::string_view sender, std::string_view serial,
                               bool withoutAsking) {
  // Only requests the service was never asked are counted here, while every request, asked or not,
  // is listed.
  if (withoutAsking)
    ++fWithoutAsking;
  fRequests.push_back("serial " + std::string(serial) + " from " + std::string(sender));
}

std::string SilentService::NoticeText(std::string_view ruleName,
                                      std::string_view serviceAddress) const {
  // The count covers every listed request, the one that met the silence included.
  std::string text = "The activation service at " + std::string(serviceAddress) +
                     " did not answer in the run of rule " + std::string(ruleName) +
                     "; it was not asked again in this run\r\n" +
                     "(no connection, or no answer within the setting SoapTotalTimeout).\r\n" +
                     std::to_string(fRequests.size()) +
                     " request(s) were answered with the general error (\"try later\") "
                     "response:\r\n";
  for (const std::string& request : fRequests)
    text += "  " + request + "\r\n";
  text += "Please check the service and the log file.";
  return text;
}

}  // namespace brevora
