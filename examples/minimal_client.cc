// A minimal client: says hello, sends one command and prints the answer.
//   minimal_client PORT [TEXT]
#include <tarquen/basic_socket.h>
#include <tarquen/tq_data.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: minimal_client PORT [TEXT]\n");
        return 2;
    }
    const char* text = argc > 2 ? argv[2] : "hello";

    CBasicSocket socket;
    if (int error = socket.ConnectToServer("127.0.0.1", "", std::atoi(argv[1])); error != 0) {
        std::fprintf(stderr, "minimal_client: cannot connect (error %d)\n", error);
        return 1;
    }
    CTqData name("minimal-client");
    name.SendData(&socket, 7);  // the hello: client number 7

    // The request [anything, reply tag, [command code, header, data]].
    CTqData command, replyTag, request;
    command.AddDataToArray(0, 12);
    command.AddDataToArray(2, text);
    replyTag.AddDataToArray(1, 1);  // reply number 1
    request.AddDataToArray(1, &replyTag);
    request.AddDataToArray(2, &command);
    request.SendData(&socket, 0);

    // The answer arrives as [87, [87, reply tag, result], empty].
    CTqData answer;
    answer.ReadSomeData(&socket);
    if (answer.IsEmpty()) {
        std::fprintf(stderr, "minimal_client: the server closed the connection\n");
        return 1;
    }
    CTqData* response = answer.GetElement(1);
    CTqData* result = response->GetElement(2);
    std::printf("command %d answered with \"%s\"\n", result->IntFromArray(0),
                result->StrFromArray(1));
    delete result;
    delete response;
    return 0;
}
