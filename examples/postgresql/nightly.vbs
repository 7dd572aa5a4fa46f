' The script procedures of the nightly example on PostgreSQL, in VBScript (the default
' script language: nightly.ini names none). The run loads this file because
' it sits beside nightly.ini under the same name.
'
' A task names a procedure with ScriptName=. The procedure runs inside the
' transaction of its list, through the same Application.Database as the
' stored queries, and answers True (or Null) when its work is done; any
' other answer, or an error it lets pass, fails the task and rolls the whole
' list back.
Option Explicit

' Flags the open and late orders worth more than twice their average, for a
' person to follow up; the flags of the last run are cleared first.
Function FlagBigOrders()
  Dim db, rs, ids(), amounts(), count, total, limit, big, i
  Set db = Application.Database
  Set rs = db.OpenRecordset( _
      "SELECT id, amount FROM orders WHERE status IN ('open', 'late') ORDER BY id")
  count = 0
  total = 0
  Do While Not rs.EOF
    ReDim Preserve ids(count), amounts(count)
    ids(count) = rs.Fields("id").Value
    amounts(count) = rs.Fields(1).Value   ' a field by position works as well as by name
    total = total + amounts(count)
    count = count + 1
    rs.MoveNext
  Loop
  rs.Close

  db.Execute "UPDATE orders SET flagged = 0 WHERE flagged = 1"
  If count = 0 Then
    FlagBigOrders = True
    Exit Function
  End If
  limit = 2 * total / count
  big = ""
  For i = 0 To count - 1
    If amounts(i) > limit Then
      If big <> "" Then big = big & ", "
      big = big & ids(i)
    End If
  Next
  If big = "" Then
    FlagBigOrders = True
    Exit Function
  End If
  db.Execute "UPDATE orders SET flagged = 1 WHERE id IN (" & big & ")"
  ' RecordsAffected counts the rows of the last Execute: every order found
  ' must have been flagged.
  FlagBigOrders = (db.RecordsAffected = UBound(Split(big, ",")) + 1)
End Function

' Checks that the region totals just built add up to the open and late
' orders, and writes what it found to the run log. A mismatch answers False,
' which rolls the whole list back.
Function CheckRegionTotals()
  Dim db, rs, regions, amount, expected
  Set db = Application.Database
  Set rs = db.OpenRecordset("SELECT count(*), coalesce(sum(amount), 0) FROM region_totals")
  regions = rs.Fields(0).Value
  amount = rs.Fields(1).Value
  rs.Close
  Set rs = db.OpenRecordset("SELECT coalesce(sum(o.amount), 0) FROM orders o " & _
      "JOIN customers c ON c.name = o.customer WHERE o.status IN ('open', 'late')")
  expected = rs.Fields(0).Value
  rs.Close
  Application.WriteLogMessage "Region totals checked: " & regions & " regions, " & _
      FormatNumber(amount, 2, True, False, False)
  CheckRegionTotals = (Round(amount, 2) = Round(expected, 2))
End Function
