-- stage_rows(p_rows, p_common): the folder watch's staging of one file's rows
-- in one request and one transaction. Each row is a wtn_import_staging object;
-- the columns it does not carry come from p_common (the file's batch, the
-- status), and user_id and primary_admin_id, when neither gives them, are the
-- caller's own id and its account owner's id. It finds which rows' tickets the
-- account has already used (a staged row of any status, or a docket), inserts
-- the others into wtn_import_staging, and answers
--   {"staged": <rows inserted>, "duplicates": [<0-based positions not inserted>]}.
-- A row's ticket is its trimmed mapped_data.ticket_id, or batch_name-row_number
-- when that is empty; a later row of the same call with the ticket of an earlier
-- one is a duplicate too. Security invoker: the caller's policies decide what
-- may be inserted, exactly as for the insert it replaces; the used tickets are
-- looked up by used_tickets below, which answers only for the caller's own
-- account (rows the caller's policies let it read anyway).
--
-- Errors: more than 1000 rows, or anything but an array of row objects, 22023;
-- a check that could not read the used tickets, TW001 (the caller stages
-- nothing then); a refused row refuses the whole call (the caller sends its
-- rows again one by one); a ticket staged meanwhile by another writer, 23505.

-- White space as the client trims it (Unicode White_Space).
create or replace function tarnwick_private.trim_ws(p text)
returns text
language sql
immutable
strict
parallel safe
as $$
  select btrim(
    p, E' \t\n\u000b\f\r\u0085\u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000')
$$;

revoke all on function tarnwick_private.trim_ws(text) from public;
grant execute on function tarnwick_private.trim_ws(text) to authenticated;

-- The used-ticket look-ups, by account and trimmed ticket.
create index if not exists wtn_import_staging_admin_ticket_idx
  on public.wtn_import_staging (primary_admin_id, tarnwick_private.trim_ws(mapped_data ->> 'ticket_id'));
create index if not exists tw_dockets_admin_ref_idx
  on public.tw_dockets (primary_admin_id, tarnwick_private.trim_ws(weighbridge_ref));

-- Which of `p_refs` the caller's own account has used. Security definer so that
-- the look-ups can go through the indexes above (under the policies the planner
-- may not put the trimming expression before their filter, and scans the whole
-- account instead); it answers only for the caller's account, whose rows the
-- policies let the caller read anyway, and nothing for any other id.
create or replace function tarnwick_private.used_tickets(p_admin uuid, p_refs text[])
returns text[]
language sql
stable
security definer
set search_path = ''
as $$
  select coalesce(array_agg(distinct q.ref), '{}')
    from unnest(p_refs) as q(ref)
   where p_admin is not null
     and p_admin = (select tarnwick_private.current_admin_id())
     and (exists (select 1 from public.wtn_import_staging s
                   where s.primary_admin_id = p_admin
                     and tarnwick_private.trim_ws(s.mapped_data ->> 'ticket_id') = q.ref)
          or exists (select 1 from public.tw_dockets d
                      where d.primary_admin_id = p_admin
                        and tarnwick_private.trim_ws(d.weighbridge_ref) = q.ref))
$$;

revoke all on function tarnwick_private.used_tickets(uuid, text[]) from public;
grant execute on function tarnwick_private.used_tickets(uuid, text[]) to authenticated;

create or replace function public.stage_rows(p_rows jsonb, p_common jsonb default null)
returns json
language plpgsql
security invoker
set search_path = ''
as $$
declare
  v_common public.wtn_import_staging;
  v_rows public.wtn_import_staging[];
  v_dup integer[];
  v_staged integer;
begin
  if (select auth.uid()) is null then
    raise exception 'stage_rows needs a signed-in user' using errcode = '42501';
  end if;
  if p_rows is null or jsonb_typeof(p_rows) <> 'array' then
    raise exception 'p_rows must be a JSON array of staged rows' using errcode = '22023';
  end if;
  if jsonb_array_length(p_rows) > 1000 then
    raise exception 'stage_rows takes at most 1000 rows in one call (% given)', jsonb_array_length(p_rows)
      using errcode = '22023';
  end if;

  -- A row's columns that it does not carry come from p_common; the two ids,
  -- when neither carries them, are the caller's (the only ones the policies
  -- let it write). Values that do not fit their columns refuse the call here,
  -- before the check.
  v_common := jsonb_populate_record(null::public.wtn_import_staging, coalesce(p_common, '{}'::jsonb));
  v_common.user_id := coalesce(v_common.user_id, (select auth.uid()));
  v_common.primary_admin_id := coalesce(v_common.primary_admin_id, (select tarnwick_private.current_admin_id()));
  v_rows := array(select jsonb_populate_record(v_common, e.j)
                    from jsonb_array_elements(p_rows) with ordinality as e(j, n) order by e.n);

  begin
    with input as (
      select (r.ordinality - 1)::integer as i,
             r.primary_admin_id as admin,
             coalesce(nullif(tarnwick_private.trim_ws(r.mapped_data ->> 'ticket_id'), ''),
                      r.batch_name || '-' || r.row_number) as ref
        from unnest(v_rows) with ordinality as r
    ), used as (
      select admin, tarnwick_private.used_tickets(admin, array_agg(ref)) as refs from input group by admin
    )
    select coalesce(array_agg(k.i order by k.i), '{}') into v_dup
      from (select i, admin, ref, row_number() over (partition by admin, ref order by i) as nth from input) k
      left join used u on u.admin = k.admin
     where k.nth > 1 or k.ref = any (u.refs);
  exception when others then
    raise exception 'the tickets already used could not be read: %', sqlerrm using errcode = 'TW001';
  end;

  insert into public.wtn_import_staging
         (user_id, primary_admin_id, batch_id, batch_name, source_filename, row_number, raw_data,
          mapped_data, validation_status, validation_errors, status)
  select r.user_id, r.primary_admin_id, r.batch_id, r.batch_name, r.source_filename, r.row_number, r.raw_data,
         r.mapped_data, r.validation_status, r.validation_errors, r.status
    from unnest(v_rows) with ordinality as r
   where (r.ordinality - 1)::integer <> all (v_dup)
   order by r.ordinality;
  get diagnostics v_staged = row_count;

  return json_build_object('staged', v_staged, 'duplicates', to_json(v_dup));
end
$$;

revoke all on function public.stage_rows(jsonb, jsonb) from public, anon;
grant execute on function public.stage_rows(jsonb, jsonb) to authenticated;

comment on function public.stage_rows(jsonb, jsonb) is
  'Stages a file''s rows in one transaction, skipping tickets the account already used; answers which rows were skipped.';
